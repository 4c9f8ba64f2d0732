/* A till in C: a declined sale, a sale with the till's own reference, and the recovery of
 * that sale by its reference after a restart, against a Planet terminal (or planet-terminal
 * --first decline:R:TC).
 *
 *   cc till.c $(pkg-config --cflags --libs zppa_planet_10) -o till && ./till 127.0.0.1 9000
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zppa/zppa.h>

/* The library takes and gives UTF-16 OLE strings; this till speaks ASCII/UTF-8 and
   converts only ASCII (enough for requests; receipts may hold more, shown as '?'). */
static zppa_bstr to_ole(const char* text) {
  size_t n = strlen(text), i;
  zppa_char* units = malloc((n + 1) * sizeof *units);
  zppa_bstr s;
  for (i = 0; i < n; ++i)
    units[i] = (zppa_char)(unsigned char)text[i];
  s = SysAllocStringLen(units, (uint32_t)n);
  free(units);
  return s;
}

static char* from_ole(zppa_bstr s) { /* NULL (an empty text) gives "" */
  uint32_t n = s ? SysStringLen(s) : 0, i;
  char* text = malloc(n + 1);
  for (i = 0; i < n; ++i)
    text[i] = s[i] < 128 ? (char)s[i] : '?';
  text[n] = 0;
  return text;
}

/* One call: returns the status; *fragment and *error are malloc'ed texts to free. */
static int call(zppa_operation_fn op, const char* request, char** fragment, char** error) {
  zppa_bstr in = to_ole(request), out = NULL, err = NULL;
  int status = op(in, &out, &err);
  *fragment = from_ole(out);
  *error = from_ole(err);
  SysFreeString(in); /* we own all three strings */
  SysFreeString(out);
  SysFreeString(err);
  return status;
}

/* The text of <name>...</name> in a result fragment (escapes left as they are). */
static void element(const char* fragment, const char* name, char* out, size_t size) {
  char open[64], close[64];
  const char *start, *end;
  snprintf(open, sizeof open, "<%s>", name);
  snprintf(close, sizeof close, "</%s>", name);
  start = strstr(fragment, open);
  end = start ? strstr(start, close) : NULL;
  out[0] = 0;
  if (start && end) {
    start += strlen(open);
    snprintf(out, size, "%.*s", (int)(end - start), start);
  }
}

static char envelope[512];
static const char* request(const char* body) {
  static char text[1024];
  snprintf(text, sizeof text, "<Request>%s%s</Request>", envelope, body);
  return text;
}

static int sale(const char* amount, const char* reference, char* key, size_t size) {
  char body[256], *fragment, *error, auth[64];
  int status;
  snprintf(body, sizeof body,
           "<Payment><StoreCode>S01</StoreCode><TillCode>1</TillCode><Amount>%s</Amount>"
           "<Currency>EUR</Currency><Action>PAY</Action><Reference>%s</Reference></Payment>",
           amount, reference);
  status = call(PAY, request(body), &fragment, &error);
  element(fragment, "RefundReference", key, size); /* the key, kept even on failure */
  element(fragment, "AuthCode", auth, sizeof auth);
  if (status == 0)
    printf("approved: %s %s, auth %s, key %s\n", reference, amount, auth, key);
  else
    printf("declined: %s %s: %s\n", reference, amount, error);
  free(fragment);
  free(error);
  return status;
}

int main(int argc, char** argv) {
  char key[128], auth[64], *fragment, *error;
  int status;
  snprintf(envelope, sizeof envelope,
           "<Driver>ZPPA_PLANET_10</Driver><LogId>till-c</LogId><Connection><Type>TCP</Type>"
           "<Address>%s</Address><Port>%s</Port><ReadTimeout>5000</ReadTimeout></Connection>",
           argc > 1 ? argv[1] : "127.0.0.1", argc > 2 ? argv[2] : "9000");

  if (sale("4.20", "R-1000", key, sizeof key) == 0) return 1;  /* the terminal declines */
  if (sale("12.50", "R-1001", key, sizeof key) != 0) return 1; /* and approves */

  /* After a crash or a restart, the till asks about its own reference: the library finds
     the key it sent and asks the terminal. */
  status = call(VERIFYTRAN, request("<VerifyTran><Reference>R-1001</Reference></VerifyTran>"),
                &fragment, &error);
  element(fragment, "AuthCode", auth, sizeof auth);
  printf("recovered R-1001: %s, auth %s\n", status == 0 ? "approved" : error, auth);
  free(fragment);
  free(error);
  if (status != 0) return 1;

  /* A reference that never reached the terminal: a definite "not charged". */
  status = call(VERIFYTRAN, request("<VerifyTran><Reference>R-9999</Reference></VerifyTran>"),
                &fragment, &error);
  /* Only the text that says no payment with that reference was sent means "not charged";
     any other failure (no answer ...) leaves it open. */
  status = status != 0 && strstr(error, "reference") != NULL;
  printf("R-9999: %s (%s)\n", status ? "not charged" : "unknown", error);
  free(fragment);
  free(error);
  return status ? 0 : 1;
}
