/* Calls one server API through the C interface and checks the answer.
 * Against the simulator (zentro-sim run -- ./c_consumer) the answer of an
 * API without a canned answer is the request envelope the gateway received,
 * so the request's marker must come back. */
#include <ZentroSpecSdk_C.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  SpecSDKHandle sdk = SpecSdk3("consumer-corp", 1000001, "consumer-ability", "consumer-job");
  char* answer = NULL;
  int32_t rc;
  int ok;
  if (sdk == NULL) {
    fprintf(stderr, "c_consumer: no handle\n");
    return 1;
  }
  rc = Invoke(sdk, "sync_msg", "{\"cursor\":\"c-consumer\"}", &answer);
  printf("sync_msg -> %d\n%s\n", (int)rc, answer != NULL ? answer : "");
  ok = rc == 0 && answer != NULL && strstr(answer, "c-consumer") != NULL;
  SpecFreeBuffer(answer);
  DeleteSpecSDK(sdk);
  if (!ok) {
    fprintf(stderr, "c_consumer: unexpected result\n");
    return 1;
  }
  return 0;
}
