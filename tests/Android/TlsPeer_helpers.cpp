// The TLS wrapper's test peers (in-process servers and certificates), shared with the socket
// natives' TLS cases.
#include "General/SSLWrappers/TlsPeer_helpers.cpp"
