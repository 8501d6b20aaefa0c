// vesselstat: shows the details of the user's container at the service.
#include "querycore/querycore.h"
#include "response.h"

int main() {
  vesselstat::Response response;
  querycore::RunQuery("/info", vesselstat::DecodeReply, vesselstat::PrintReport,
                      response);
  return 0;
}
