#pragma once
// The client's side of the directory protocol: one request line, one reply
// line, over a TCP connection kept open between requests. Used only from the
// connection attempt's worker thread; nothing here is locked.
#include "directory/DirectoryReply.h"
#include "directory/ReadReplyLine.h"

namespace halvex::NatCloudClient {

// Opens a fresh connection (which becomes the current one), sends
// "REGISTER name address port natType" and waits for any reply line.
bool registerName(const char* name, const char* addressText, int port, int natType);

// "LOOKUP name" on the current connection, opening one if there is none.
// Answers LOOKUP_OK or one of the negative LOOKUP_* results; host and port
// are written only as those results say (host on 1 and -6, port on 1).
int lookup(const char* name, char (&host)[DIRECTORY_HOST_BUFFER], int& port);

// "CALL deviceDirName callerName callerHost callerPort" on the current
// connection only. True when the reply's first field is "200".
bool call(const char* deviceName, const char* callerName, const char* callerHost, int callerPort);

// The current connection, or nullptr.
TCPClient* directoryConnection();
// Closes the current connection and every replaced one (tests, shutdown).
void resetDirectoryConnection();

}  // namespace halvex::NatCloudClient
