#include "hook/mux/drivers/drivers.h"

#include "hook/mux/hc/hc.h"
#include "hook/mux/tern/tern.h"
#include "hook/mux/tuios/tuios.h"
#include "hook/mux/vez/vez.h"

namespace hook::mux::drivers {

std::shared_ptr<Registry> New() {
  auto r = std::make_shared<Registry>();
  r->Register(std::make_shared<tuios::Driver>(), 200);
  r->Register(std::make_shared<tern::Driver>(), 500);
  r->Register(std::make_shared<vez::Driver>(), 500);
  r->Register(std::make_shared<hc::Driver>(), 450);
  return r;
}

}  // namespace hook::mux::drivers
