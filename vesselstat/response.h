// The details reply of the service's "/info" endpoint and its report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "querycore/querycore.h"

namespace vesselstat {

/// The container's run state, as the service reports it.
struct ContainerState {
  std::string Status;
  bool Running = false;
  bool Paused = false;
  bool Restarting = false;
  bool OOMKilled = false;
  bool Dead = false;
  std::int64_t PID = 0;
  std::int64_t ExitCode = 0;
  std::string Err;
  std::string StartedAt;
  std::string FinishedAt;

  bool operator==(const ContainerState&) const = default;
};

/// The container's details. Memory and CPU figures are the service's own
/// wording, shown as they come.
struct Response {
  std::string Name;
  std::string IPAddress;
  std::string MACAddress;
  std::string Memory;
  std::string CPUs;
  std::int64_t Restarts = 0;
  ContainerState State;
  std::string Created;
  std::string Image;

  bool operator==(const Response&) const = default;
};

/// The record the run binds and reports; it lives until the process ends.
extern Response response;

/// Binds the reply body into `response`.
querycore::BindError DecodeReply(std::string_view body);
/// Prints the nine report lines from `response`.
void PrintReport();

}  // namespace vesselstat
