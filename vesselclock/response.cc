#include "response.h"

namespace vesselclock {
namespace {

using querycore::Bind;

constexpr querycore::FieldSpec kResponseFields[] = {
    Bind<&Response::Action>("action"),
    Bind<&Response::Completed>("completed"),
    Bind<&Response::ExpireDate>("expireDate"),
};
constexpr querycore::RecordSchema kResponseSchema{kResponseFields};

}  // namespace

bool DecodeReply(std::string_view body, Response& response, std::string* err) {
  return querycore::BindJson(body, kResponseSchema, response, err);
}

std::string FormatReport(const Response& response) {
  // The label ends in a space, so two spaces come before the date.
  return querycore::LabelledLine("Container expire time: ",
                                 response.ExpireDate);
}

void PrintReport(const Response& response) {
  querycore::WriteOut(FormatReport(response));
}

}  // namespace vesselclock
