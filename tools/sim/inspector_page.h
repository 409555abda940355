// The inspector page's files, built into the program from
// tools/sim/inspector_page/ (see embed_assets.cmake), so that the simulator
// serves them without reading any file at run time.
#ifndef ZENTRO_TOOLS_SIM_INSPECTOR_PAGE_H_
#define ZENTRO_TOOLS_SIM_INSPECTOR_PAGE_H_

#include <cstddef>
#include <vector>

namespace zentro_sim {

struct PageAsset {
  const char* path;          // "/index.html", "/inspector.js", ...
  const char* content_type;  // with its charset
  const char* body;
  size_t size;
};

const std::vector<PageAsset>& PageAssets();

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_INSPECTOR_PAGE_H_
