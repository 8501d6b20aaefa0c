#include <string>

#include "http_exchange.h"
#include "library_environment.h"
#include "querycore/querycore.h"

namespace querycore {

void RunQueryWith(std::string_view path,
                  const std::function<bool(std::string_view body,
                                           std::string* err)>& decode_reply,
                  const std::function<void()>& print_report) {
  // Erase the display; the cursor stays where it is.
  WriteOut("\x1B[2J");
  if (!LoadEnvFile()) FatalExit("Error loading .env file");
  RemoveLibraryHookVariables();

  const ExchangeSettings settings = ExchangeSettingsFromEnvironment();
  // The status line is printed from inside the transfer: it must come
  // before the body is read, so that a failure to read it follows it.
  const ExchangeResult result =
      PerformGet(ServiceOrigin, path, settings, [](long status) {
        PrintLabelled("Status code: ", static_cast<std::int64_t>(status));
      });
  if (!result.ok()) FatalExit(result.error);
  std::string error;
  if (!decode_reply(result.reply.body.view(), &error)) FatalExit(error);
  WriteOut("\n");
  print_report();
  WriteOut("\n");
}

}  // namespace querycore
