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

Response response;

querycore::BindError DecodeReply(std::string_view body) {
  return querycore::BindJson(body, kResponseSchema, response);
}

void PrintReport() {
  // The label ends in a space, so two spaces come before the date.
  querycore::PrintLabelled("Container expire time: ", response.ExpireDate);
}

}  // namespace vesselclock
