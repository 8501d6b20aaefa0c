#include <exception>
#include <new>
#include <string>

#include "http_exchange.h"
#include "library_environment.h"
#include "out_of_memory.h"
#include "querycore/querycore.h"

namespace querycore {
namespace {

void RunSteps(std::string_view path,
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
        if (write_error == 0) ReportShortagePlainly();
        return write_error == 0;
      },
      &reply, &failure);
  if (write_error != 0) ExitForFailedWrite(write_error);
  if (!replied) FatalExit(failure);
  std::string error;
  if (!decode_reply(reply.body.view(), &error)) FatalExit(error);
  // The report and its two empty lines go out in one write, made whole
  // first: a failure while making it leaves nothing of it on the screen.
  std::string report = "\n";
  report += GatherOutput(print_report);
  report += '\n';
  WriteOut(report);
}

}  // namespace

void RunQueryWith(std::string_view path,
                  const std::function<bool(std::string_view body,
                                           std::string* err)>& decode_reply,
                  const std::function<void()>& print_report) {
  // No exception leaves the run: a failed allocation anywhere in it (the
  // libraries' callbacks hand theirs on once the library has returned)
  // ends it with one line, whose text was ready before the step began.
  try {
    RunSteps(path, decode_reply, print_report);
  } catch (const std::bad_alloc&) {
    FatalExit(ShortageMessage());
  } catch (const std::exception& error) {
    FatalExit(error.what());
  } catch (...) {
    FatalExit("unexpected failure");
  }
}

}  // namespace querycore
