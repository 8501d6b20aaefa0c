// vesselstat: shows the details of the user's container at the service.
#include "querycore/querycore.h"
#include "response.h"

int main() {
  querycore::RunQuery("/info", vesselstat::DecodeReply,
                      vesselstat::PrintReport);
  return 0;
}
