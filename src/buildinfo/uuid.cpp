#include "buildinfo/uuid.h"

namespace strova {

Status buildinfoUUID(std::string_view, Writer&) {
  return fail("build information is not built yet");
}

}  // namespace strova
