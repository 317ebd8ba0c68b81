// The portable build's calls show none of the facts of refusal_facts.h:
// its forecasts go by the mode bits and the access check alone.
#include "platform/forecast/refusal_facts.h"

namespace platform {

FolderRefusals folder_refusals(int /*directory_fd*/) { return FolderRefusals{}; }

EntryRefusals entry_refusals(int /*directory_fd*/, const char* /*name*/) { return EntryRefusals{}; }

}  // namespace platform
