// Asio's TLS layer over OpenSSL, compiled once like the rest of Asio. Only
// programs that use TLS pull this object in.
#include <boost/asio/ssl/impl/src.hpp>
