// Boost.Asio and Boost.Beast are compiled once, here, instead of in every
// file that uses them; users get the matching definitions from this target.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
