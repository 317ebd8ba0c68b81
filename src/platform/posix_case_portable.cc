// Stand-in until the case facts land: every directory tells case apart.
#include "platform/posix_case.h"

namespace platform {

CaseRule directory_case_rule(int directory_fd) {
    (void)directory_fd;
    return CaseRule::tells_case_apart;
}

}  // namespace platform
