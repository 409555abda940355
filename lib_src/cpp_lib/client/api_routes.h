// The closed table of callable APIs: short API name to server path.
#ifndef ZENTRO_API_ROUTES_H_
#define ZENTRO_API_ROUTES_H_

#include <cstddef>
#include <string>

namespace Velmora {
namespace Zentro {

struct ApiRoute {
  const char* api_name;
  const char* path;
};

// The server path of |api_name| (exact, case-sensitive match), or null.
const char* FindApiPath(const std::string& api_name);

// The whole table in lookup order; for tests and tools.
const ApiRoute* ApiRoutes(size_t* count);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_API_ROUTES_H_
