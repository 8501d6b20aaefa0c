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
  // The cause is not shown: the file may hold the token.
  if (std::string cause; !LoadEnvFile(&cause)) {
    FatalExit("Error loading .env file");
  }
  RemoveLibraryHookVariables();

  const ExchangeSettings settings = ExchangeSettingsFromEnvironment();
  // The status line is printed from inside the transfer: it must come
  // before the body is read, so that a failure to read it follows it. A
  // write that fails there ends the exchange, and the run ends once the
  // HTTP library has returned, as for any other failed write.
  Reply reply;
  std::string failure;
  int write_error = 0;
  const bool replied = PerformGet(
      ServiceOrigin, path, settings,
      [&write_error](long status) {
        write_error = TryWriteOut(
            LabelledLine("Status code: ", static_cast<std::int64_t>(status)));
        return write_error == 0;
      },
      &reply, &failure);
  if (write_error != 0) ExitForFailedWrite(write_error);
  if (!replied) FatalExit(failure);
  std::string error;
  if (!decode_reply(reply.body.view(), &error)) FatalExit(error);
  WriteOut("\n");
  print_report();
  WriteOut("\n");
}

}  // namespace querycore
