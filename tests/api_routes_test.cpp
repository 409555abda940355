// The route table: the library's copy must agree row for row with the
// simulator's, which was written down separately, and lookup is exact.
#include "client/api_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform_sim.h"

namespace zt = Velmora::Zentro;

TEST(ApiRoutesTest, AgreesRowForRowWithTheGatewaysTable) {
  size_t count = 0;
  const zt::ApiRoute* routes = zt::ApiRoutes(&count);
  const auto& gateway = zentro_sim::Routes();
  ASSERT_EQ(count, 46u);
  ASSERT_EQ(gateway.size(), count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(routes[i].api_name, gateway[i].api_name) << "row " << i + 1;
    EXPECT_STREQ(routes[i].path, gateway[i].path) << "row " << i + 1;
    EXPECT_STREQ(zt::FindApiPath(routes[i].api_name), routes[i].path) << "row " << i + 1;
  }
}

TEST(ApiRoutesTest, LookupIsExact) {
  const std::string kNotNames[] = {"",          "Sync_msg",  "SYNC_MSG",     " sync_msg",
                                   "sync_msg ", "sync_msg\n", std::string("sync_msg\0", 9),
                                   "sync",      "sync_msgs", "/cgi-bin/chatdata/sync_msg"};
  for (const std::string& name : kNotNames) {
    EXPECT_EQ(zt::FindApiPath(name), nullptr) << "'" << name << "'";
  }
  // Names that share a path each reach it.
  EXPECT_STREQ(zt::FindApiPath("create_private_task"), zt::FindApiPath("create_model_task"));
  EXPECT_STREQ(zt::FindApiPath("get_private_task_result"), zt::FindApiPath("get_model_task_result"));
  EXPECT_STREQ(zt::FindApiPath("document_list"), zt::FindApiPath("knowledge_base_list"));
}
