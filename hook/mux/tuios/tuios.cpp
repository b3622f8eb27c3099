#include "hook/mux/tuios/tuios.h"

#include "hook/binpath/binpath.h"

namespace hook::mux::tuios {

std::string Driver::Binary() const { return binpath::ResolveTUIOS(); }

}  // namespace hook::mux::tuios
