// Website data stores of the back end as the other web units see them.
#pragma once

#include <memory>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

// A data store of this back end over a native website data store (which it
// retains); closing it releases the native store.
std::shared_ptr<platform::DataStore> dataStoreOver(id native);

}  // namespace ruvo::darwin
