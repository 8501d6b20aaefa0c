#include "response.h"

namespace vesselstat {
namespace {

using querycore::Bind;
using querycore::FieldSpec;
using querycore::RecordSchema;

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

Response response;

querycore::BindError DecodeReply(std::string_view body) {
  return querycore::BindJson(body, kResponseSchema, response);
}

void PrintReport() {
  using querycore::PrintLabelled;
  PrintLabelled("Containername:", response.Name);
  PrintLabelled("MAX Memory:", response.Memory);
  PrintLabelled("CPU amount:", response.CPUs);
  PrintLabelled("Restarts:", response.Restarts);
  PrintLabelled("Status:", response.State.Status);
  PrintLabelled("PID:", response.State.PID);
  PrintLabelled("StartedAt:", response.State.StartedAt);
  PrintLabelled("FinishedAt:", response.State.FinishedAt);
  PrintLabelled("Created:", response.Created);
}

}  // namespace vesselstat
