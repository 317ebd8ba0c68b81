// lowren-preview's own help and version. They answer a command line of
// --help or --version alone; lowren takes every other one, --help with
// more after it too, as its option group.
#pragma once

enum class OwnRequest { none, help, version };

// What the command line as given (main's `count` `arguments`) asks of the
// preview itself.
OwnRequest own_request(int count, char** arguments);

// Writes the help or the version on standard output, flushed.
void answer_own_request(OwnRequest request);
