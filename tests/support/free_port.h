#pragma once

#include <QString>
#include <QtGlobal>

namespace testing_support {

// A loopback port nothing listens on right now, for a server the test starts later or for a
// port that must refuse. It lies below the system's ephemeral range: the suites run side by
// side, and a port from listen(0) is the next one any other suite's listen(0) or outgoing
// connection may take in the moment between the probe and its use.
quint16 freeLoopbackPort();

// "http://127.0.0.1:<port>" with such a port.
QString unusedLoopbackUrl();

} // namespace testing_support
