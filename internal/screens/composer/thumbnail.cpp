#include "internal/screens/composer/composer.h"

namespace nadro::screens::composer {

std::function<std::string(const std::string& path)> videoThumbnail;

}  // namespace nadro::screens::composer
