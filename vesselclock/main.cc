// vesselclock: shows when the user's container at the service expires.
#include "querycore/querycore.h"
#include "response.h"

int main() {
  vesselclock::Response response;
  querycore::RunQuery("/time", vesselclock::DecodeReply,
                      vesselclock::PrintReport, response);
  return 0;
}
