#pragma once

// Marker of the session's client context, the one that holds the connection client.
class IPCContext {};

// Marker of a connection context: one per accepted connection, holding its endpoint, buffer pool,
// message pumps and their shared sender. Bolts listening for this marker are told of every new
// connection; the context ends when the connection does.
class IPCContextClient : public IPCContext {};
