/* A plain C99 user of the library's C interface, run by c_program_driver
 * against the platform simulator (under valgrind, or under the sanitizers in
 * a sanitizer build), so that every road a C program takes is also checked
 * for leaks and invalid accesses.
 *
 * usage: c_program CALLBACK_FILE REPLY_FILE DEBUG_TOKEN ACCESS_TOKEN
 *
 * CALLBACK_FILE holds a callback request crafted by the simulator: a line
 * with the number of headers, one "name<TAB>value" line per header, then the
 * body on one line. The program writes the reply it builds to REPLY_FILE in
 * the same form. Exit status 0 when every check passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZentroSpecSdk_C.h"

static int g_failures = 0;

#define CHECK(cond)                                                       \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,    \
              #cond);                                                     \
      ++g_failures;                                                       \
    }                                                                     \
  } while (0)

enum { kLineMax = 65536, kHeadersMax = 64 };

static char g_line[kLineMax];

/* Reads one line without its line feed into g_line; 0 at end of file or
 * when the line does not fit. */
static int ReadLine(FILE* in) {
  size_t len;
  if (fgets(g_line, sizeof(g_line), in) == NULL) return 0;
  len = strlen(g_line);
  if (len == 0 || g_line[len - 1] != '\n') return 0;
  g_line[len - 1] = '\0';
  return 1;
}

/* Invokes |api| and checks for success; the response buffer is released. */
static void InvokeOk(SpecSDKHandle sdk, const char* api, const char* request) {
  char* response = NULL;
  int32_t rc = Invoke(sdk, api, request, &response);
  if (rc != 0) fprintf(stderr, "Invoke %s returned %d\n", api, (int)rc);
  CHECK(rc == 0);
  CHECK(response != NULL);
  if (response != NULL) CHECK(response[0] == '{');
  SpecFreeBuffer(response);
}

/* Reads the crafted callback; returns its header array (caller frees) and
 * stores the body in |*body| (caller frees with free). */
static SpecHeaderArray* LoadCallback(const char* path, char** body) {
  FILE* in = fopen(path, "r");
  SpecHeaderArray* headers = NULL;
  int count;
  int i;
  *body = NULL;
  if (in == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    return NULL;
  }
  if (!ReadLine(in) || sscanf(g_line, "%d", &count) != 1 || count < 0 ||
      count > kHeadersMax) {
    fclose(in);
    return NULL;
  }
  headers = SpecHeaderArrayNew(count);
  if (headers == NULL) {
    fclose(in);
    return NULL;
  }
  for (i = 0; i < count; ++i) {
    char* tab;
    if (!ReadLine(in) || (tab = strchr(g_line, '\t')) == NULL) break;
    *tab = '\0';
    CHECK(SpecHeaderArraySet(headers, i, g_line, tab + 1) == 0);
  }
  if (i == count && ReadLine(in)) {
    *body = (char*)malloc(strlen(g_line) + 1);
    if (*body != NULL) memcpy(*body, g_line, strlen(g_line) + 1);
  }
  fclose(in);
  if (*body == NULL) {
    SpecHeaderArrayFree(headers);
    return NULL;
  }
  return headers;
}

static int SaveReply(const char* path, const SpecHeaderArray* headers,
                     const char* body) {
  FILE* out = fopen(path, "w");
  int32_t i;
  if (out == NULL) return 0;
  fprintf(out, "%d\n", (int)SpecHeaderArrayCount(headers));
  for (i = 0; i < SpecHeaderArrayCount(headers); ++i) {
    fprintf(out, "%s\t%s\n", SpecHeaderArrayKey(headers, i),
            SpecHeaderArrayValue(headers, i));
  }
  fprintf(out, "%s\n", body);
  return fclose(out) == 0;
}

/* A callback without any header is refused; its reply says "2" or "1". */
static void CheckRejectedCallback(void) {
  SpecHeaderArray* none = SpecHeaderArrayNew(0);
  SpecHeaderArray* reply = SpecHeaderArrayNew(0);
  SpecCallbackSDKHandle cb;
  char* body = NULL;
  CHECK(none != NULL && reply != NULL);
  cb = SpecCallbackSDK("POST", none, "");
  CHECK(cb != NULL);
  if (cb != NULL) {
    CHECK(!IsOk(cb));
    BuildResponseHeaderBody(cb, "{}", reply, &body);
    CHECK(body != NULL && body[0] == '\0');
    CHECK(SpecHeaderArrayCount(reply) == 4);
    CHECK(strcmp(SpecHeaderArrayKey(reply, 0), "Content-Length") == 0);
    CHECK(strcmp(SpecHeaderArrayValue(reply, 3), "1") == 0);
    /* Building again replaces (and releases) the first item array. */
    SpecFreeBuffer(body);
    body = NULL;
    BuildResponseHeaderBody(cb, "{}", reply, &body);
    CHECK(SpecHeaderArrayCount(reply) == 4);
    SpecFreeBuffer(body);
  }
  DeleteSpecCallbackSDK(cb);
  SpecHeaderArrayFree(reply);
  SpecHeaderArrayFree(none);
}

int main(int argc, char** argv) {
  SpecSDKHandle sdk1, sdk2, sdk3, sdk4, debug_sdk;
  SpecCallbackSDKHandle cb;
  SpecHeaderArray* request_headers;
  SpecHeaderArray* reply_headers;
  char* request_body = NULL;
  char* reply_body = NULL;
  char* response = NULL;
  char* id1;
  char* id2;

  if (argc != 5) {
    fprintf(stderr,
            "usage: c_program CALLBACK_FILE REPLY_FILE DEBUG_TOKEN ACCESS_TOKEN\n");
    return 2;
  }

  /* Client handles for explicit identities (the key file's secret). */
  sdk1 = SpecSdk1("corp-c1", 1001u);
  sdk2 = SpecSdk2("corp-c2", 1002u, "ability-c2");
  sdk3 = SpecSdk3("corp-c3", 1003u, "ability-c3", "job-c3");
  CHECK(sdk1 != NULL && sdk2 != NULL && sdk3 != NULL);
  InvokeOk(sdk1, "sync_msg", "{\"cursor\":\"\",\"limit\":10}");
  InvokeOk(sdk2, "knowledge_base_create", "{\"name\":\"c base\"}");
  InvokeOk(sdk3, "sync_msg", "{\"text\":\"caf\xc3\xa9\"}");

  /* A failed call leaves the response pointer as the caller set it. */
  CHECK(Invoke(sdk1, "no_such_api", "{}", &response) == -10006);
  CHECK(response == NULL);

  /* The crafted callback: decode, read the fields, reply. */
  request_headers = LoadCallback(argv[1], &request_body);
  CHECK(request_headers != NULL);
  if (request_headers == NULL) return 1;
  cb = SpecCallbackSDK("POST", request_headers, request_body);
  SpecHeaderArrayFree(request_headers); /* only read during the call */
  free(request_body);
  CHECK(cb != NULL);
  if (cb == NULL) return 1;
  CHECK(IsOk(cb));
  CHECK(strcmp(GetCorpId(cb), "corp-cb") == 0);
  CHECK(GetAgentId(cb) == 4200u);
  CHECK(GetCallType(cb) == 3u);
  CHECK(strcmp(GetData(cb), "{\"q\":1}") == 0);
  CHECK(GetIsAsync(cb));
  CHECK(strcmp(GetJobInfo(cb), "job-cb") == 0);
  CHECK(strcmp(GetAbilityId(cb), "ability-cb") == 0);
  CHECK(strcmp(GetNotifyId(cb), "notify-cb") == 0);

  reply_headers = SpecHeaderArrayNew(0);
  CHECK(reply_headers != NULL);
  BuildResponseHeaderBody(cb, "{\"errcode\":0,\"from\":\"c\"}", reply_headers,
                          &reply_body);
  CHECK(reply_body != NULL);
  CHECK(SaveReply(argv[2], reply_headers, reply_body != NULL ? reply_body : ""));
  SpecFreeBuffer(reply_body);
  SpecHeaderArrayFree(reply_headers);

  /* A handle under the callback's identity outlives the callback. */
  sdk4 = SpecSdk4(cb);
  CHECK(sdk4 != NULL);
  DeleteSpecCallbackSDK(cb);
  InvokeOk(sdk4, "sync_msg", "{\"reply_to\":\"notify-cb\"}");

  CheckRejectedCallback();

  id1 = GenerateNotifyId();
  id2 = GenerateNotifyId();
  CHECK(id1 != NULL && id2 != NULL);
  if (id1 != NULL && id2 != NULL) {
    CHECK(strlen(id1) == 32 && strlen(id2) == 32);
    CHECK(strcmp(id1, id2) != 0);
  }
  SpecFreeBuffer(id1);
  SpecFreeBuffer(id2);

  SpecLogC('E', __FILE__, __LINE__, "c program: error level");
  SpecLogC('I', __FILE__, __LINE__, "c program: info level, 100% sure %s");
  SpecLogC('D', __FILE__, __LINE__, "c program: debug level");
  SpecLogC('W', __FILE__, __LINE__, "c program: dropped");
  SpecLogCWithReqId("c-program-req", 'I', __FILE__, __LINE__,
                    "c program: with a request id");

  /* Debug mode: later handles use the debug record and the debug route. */
  CHECK(SpecOpenDebugModeNative(argv[3], argv[4]));
  debug_sdk = SpecSdk1("corp-debug", 1004u);
  CHECK(debug_sdk != NULL);
  InvokeOk(debug_sdk, "sync_msg", "{}");

  DeleteSpecSDK(debug_sdk);
  DeleteSpecSDK(sdk4);
  DeleteSpecSDK(sdk3);
  DeleteSpecSDK(sdk2);
  DeleteSpecSDK(sdk1);

  if (g_failures != 0) {
    fprintf(stderr, "c_program: %d check(s) failed\n", g_failures);
    return 1;
  }
  return 0;
}
