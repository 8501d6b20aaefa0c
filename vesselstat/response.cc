/*
 * Turns a details reply into a record and the record into text for output. Two constexpr tables
 * pair JSON names with struct members; DecodeReply hands the outer one to the binder, which
 * reaches the run state through the nested one. FormatReport builds the text without writing it,
 * and PrintReport passes that text on.
 */
#include "response.h"

namespace vesselstat {
namespace {

using querycore::Bind;
using querycore::FieldSpec;
using querycore::RecordSchema;

// The quoted name is the JSON key and may differ from the member's: "Pid" fills PID and "Error"
// fills Err.
constexpr FieldSpec kStateFields[] = {
    Bind<&ContainerState::Status>("Status"),
    Bind<&ContainerState::Running>("Running"),
    Bind<&ContainerState::Paused>("Paused"),
    Bind<&ContainerState::Restarting>("Restarting"),
    Bind<&ContainerState::OOMKilled>("OOMKilled"),
    Bind<&ContainerState::Dead>("Dead"),
    Bind<&ContainerState::PID>("Pid"),
    Bind<&ContainerState::ExitCode>("ExitCode"),
    Bind<&ContainerState::Err>("Error"),
    Bind<&ContainerState::StartedAt>("StartedAt"),
    Bind<&ContainerState::FinishedAt>("FinishedAt"),
};
constexpr RecordSchema kStateSchema{kStateFields};

// The "state" entry refers to kStateSchema, which therefore has to be declared above this table.
constexpr FieldSpec kResponseFields[] = {
    Bind<&Response::Name>("name"),
    Bind<&Response::IPAddress>("IPAddress"),
    Bind<&Response::MACAddress>("MacAddress"),
    Bind<&Response::Memory>("memory"),
    Bind<&Response::CPUs>("cpus"),
    Bind<&Response::Restarts>("restarts"),
    Bind<&Response::State>("state", kStateSchema),
    Bind<&Response::Created>("created"),
    Bind<&Response::Image>("image"),
};
constexpr RecordSchema kResponseSchema{kResponseFields};

}  // namespace

bool DecodeReply(std::string_view body, Response& response, std::string* err) {
  return querycore::BindJson(body, kResponseSchema, response, err);
}

std::string FormatReport(const Response& response) {
  using querycore::LabelledLine;
  // An empty text still gives its line, label first. The addresses, image, exit code and run flags
  // are among the members bound but not printed.
  return LabelledLine("Containername:", response.Name) +
         LabelledLine("MAX Memory:", response.Memory) +
         LabelledLine("CPU amount:", response.CPUs) +
         LabelledLine("Restarts:", response.Restarts) +
         LabelledLine("Status:", response.State.Status) +
         LabelledLine("PID:", response.State.PID) +
         LabelledLine("StartedAt:", response.State.StartedAt) +
         LabelledLine("FinishedAt:", response.State.FinishedAt) +
         LabelledLine("Created:", response.Created);
}

void PrintReport(const Response& response) {
  querycore::WriteOut(FormatReport(response));
}

}  // namespace vesselstat
