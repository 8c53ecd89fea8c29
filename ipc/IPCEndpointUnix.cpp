#include "ipc/IPCEndpointUnix.h"

IPCEndpointUnix::IPCEndpointUnix(int fd) : fd_(fd) {}
IPCEndpointUnix::~IPCEndpointUnix() = default;
bool IPCEndpointUnix::Close() { return false; }
int IPCEndpointUnix::Read(void*, int) { return -1; }
bool IPCEndpointUnix::Write(const void*, int) { return false; }
bool IPCEndpointUnix::PeerTrusted(int) { return false; }
void IPCEndpointUnix::Interrupt() {}
