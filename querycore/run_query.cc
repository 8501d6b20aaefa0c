#include <string>

#include "http_exchange.h"
#include "querycore/querycore.h"

namespace querycore {

void RunQuery(std::string_view path, DecodeReplyFn decode_reply,
              PrintReportFn print_report) {
  // Erase the display; the cursor stays where it is.
  WriteOut("\x1B[2J");
  if (!LoadEnvFile()) FatalExit("Error loading .env file");

  const ExchangeSettings settings = ExchangeSettingsFromEnvironment();
  const ExchangeResult reply =
      PerformGet(ServiceOrigin, path, settings, [](long status) {
        PrintLabelled("Status code: ", static_cast<std::int64_t>(status));
      });
  if (reply.outcome != ExchangeResult::Outcome::kReply) {
    FatalExit(reply.error);
  }
  if (BindError error = decode_reply(reply.body.view())) FatalExit(*error);
  WriteOut("\n");
  print_report();
  WriteOut("\n");
}

}  // namespace querycore
