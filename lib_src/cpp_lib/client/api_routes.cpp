// The closed table of callable APIs. Three server paths are reached under two
// names each; the caller's name is the one that travels on (trace line).
#include "client/api_routes.h"

namespace Velmora {
namespace Zentro {
namespace {

// Names are unique, so the order of entries never changes a lookup result. For example,
// "create_private_task" and "create_model_task" both yield
// "/cgi-bin/chatdata/analyze/create_model_task", and "document_list" and "knowledge_base_list"
// both yield "/cgi-bin/knowledgebase/list".
const ApiRoute kApiRoutes[] = {
    {"program_async_job_call_back", "/cgi-bin/spec/program_async_job_call_back"},
    {"sync_msg", "/cgi-bin/chatdata/sync_msg"},
    {"get_msg_list_by_page_id", "/cgi-bin/chatdata/get_msg_list_by_page_id"},
    {"get_group_chat", "/cgi-bin/chatdata/groupchat/get"},
    {"get_agree_status_single", "/cgi-bin/chatdata/getagreestatus/single"},
    {"get_agree_status_room", "/cgi-bin/chatdata/getagreestatus/room"},
    {"set_hide_sensitiveinfo_config", "/cgi-bin/chatdata/set_hide_sensitiveinfo_config"},
    {"get_hide_sensitiveinfo_config", "/cgi-bin/chatdata/get_hide_sensitiveinfo_config"},
    {"search_chat", "/cgi-bin/chatdata/search_chat"},
    {"search_msg", "/cgi-bin/chatdata/search_msg"},
    {"create_rule", "/cgi-bin/chatdata/keyword/create_rule"},
    {"get_rule_list", "/cgi-bin/chatdata/keyword/get_rule_list"},
    {"get_rule_detail", "/cgi-bin/chatdata/keyword/get_rule_detail"},
    {"update_rule", "/cgi-bin/chatdata/keyword/update_rule"},
    {"delete_rule", "/cgi-bin/chatdata/keyword/delete_rule"},
    {"get_hit_msg_list", "/cgi-bin/chatdata/keyword/get_hit_msg_list"},
    {"create_sentiment_task", "/cgi-bin/chatdata/analyze/create_sentiment_task"},
    {"get_sentiment_result", "/cgi-bin/chatdata/analyze/get_sentiment_result"},
    {"create_summary_task", "/cgi-bin/chatdata/analyze/create_summary_task"},
    {"get_summary_result", "/cgi-bin/chatdata/analyze/get_summary_result"},
    {"create_customer_tag_task", "/cgi-bin/chatdata/analyze/create_customer_tag_task"},
    {"get_customer_tag_result", "/cgi-bin/chatdata/analyze/get_customer_tag_result"},
    {"create_recommend_dialog_task", "/cgi-bin/chatdata/analyze/create_recommend_dialog_task"},
    {"get_recommend_dialog_result", "/cgi-bin/chatdata/analyze/get_recommend_dialog_result"},
    {"create_private_task", "/cgi-bin/chatdata/analyze/create_model_task"},
    {"get_private_task_result", "/cgi-bin/chatdata/analyze/get_model_task_result"},
    {"create_model_task", "/cgi-bin/chatdata/analyze/create_model_task"},
    {"get_model_task_result", "/cgi-bin/chatdata/analyze/get_model_task_result"},
    {"document_list", "/cgi-bin/knowledgebase/list"},
    {"create_spam_task", "/cgi-bin/chatdata/analyze/create_spam_task"},
    {"get_spam_result", "/cgi-bin/chatdata/analyze/get_spam_result"},
    {"create_chatdata_export_job", "/cgi-bin/chatdata/export/create_job"},
    {"get_chatdata_export_job_status", "/cgi-bin/chatdata/export/get_job_status"},
    {"spec_notify_app", "/cgi-bin/chatdata/notifyapp"},
    {"create_program_task", "/cgi-bin/chatdata/analyze/create_program_task"},
    {"get_program_task_result", "/cgi-bin/chatdata/analyze/get_program_task_result"},
    {"knowledge_base_list", "/cgi-bin/knowledgebase/list"},
    {"knowledge_base_create", "/cgi-bin/knowledgebase/create"},
    {"knowledge_base_detail", "/cgi-bin/knowledgebase/detail"},
    {"knowledge_base_add_doc", "/cgi-bin/knowledgebase/add_document"},
    {"knowledge_base_remove_doc", "/cgi-bin/knowledgebase/remove_document"},
    {"knowledge_base_modify_name", "/cgi-bin/knowledgebase/rename"},
    {"knowledge_base_delete", "/cgi-bin/knowledgebase/delete"},
    {"search_contact_or_customer", "/cgi-bin/chatdata/search_contact_or_customer"},
    {"create_zt_model_task", "/cgi-bin/chatdata/analyze/create_zt_model_task"},
    {"get_zt_model_result", "/cgi-bin/chatdata/analyze/get_zt_model_result"},
};

// The count is derived from the array's size, so adding or removing an entry keeps it right
// without any other edit.
constexpr size_t kApiRouteCount = sizeof(kApiRoutes) / sizeof(kApiRoutes[0]);

}  // namespace

// Returns the path of the entry whose name equals |api_name| in full. "sync_msg" finds
// "/cgi-bin/chatdata/sync_msg", while "Sync_Msg" and "sync" find nothing.
const char* FindApiPath(const std::string& api_name) {
  // A linear scan of 46 exact comparisons: the network exchange that follows
  // costs orders of magnitude more than an index would save.
  for (const ApiRoute& route : kApiRoutes) {
    // Comparing a std::string with a C string checks every character and the length, so neither a
    // prefix nor a longer name ever matches.
    if (api_name == route.api_name) return route.path;
  }
  // Returns null for an unknown name, including the empty one, so the caller must check before
  // using the path.
  return nullptr;
}

// The table has static storage, so the returned pointer stays valid for the life of the program.
// |count| must point to writable storage, since it is written unconditionally.
const ApiRoute* ApiRoutes(size_t* count) {
  *count = kApiRouteCount;
  // Entries come back in the same order FindApiPath scans them.
  return kApiRoutes;
}

}  // namespace Zentro
}  // namespace Velmora
