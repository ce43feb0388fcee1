/* The Windows reference for the end-to-end figures under Wine, with the same usage and
 * output as bench/udp_echo.c:
 *   tamboril-udp-echo.exe PORT          sends every datagram straight back to its sender
 *   tamboril-udp-echo.exe --print PORT  writes one line per datagram to standard output
 *   --queue BYTES (before PORT)         asks for a receive queue of BYTES (SO_RCVBUF), so that
 *                                       the echo can be compared with a host that asks the same
 * Binds 127.0.0.1 only; PORT 0 picks a free one. The first line on standard output is
 * "port N". Ends when standard input ends or it is killed.
 * A blocking recvfrom is the least Winsock offers: no window, no message queue, no select. */
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static DWORD WINAPI WatchInput(LPVOID unused) {
  char sink[256];
  DWORD got;
  (void)unused;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), sink, sizeof sink, &got, NULL) && got > 0) {}
  ExitProcess(0);
}

int main(int argc, char** argv) {
  static char buf[65536];
  int print = 0;
  int queue = 0;
  int arg = 1;
  for (; arg + 1 < argc; ++arg) {
    if (strcmp(argv[arg], "--print") == 0) {
      print = 1;
    } else if (strcmp(argv[arg], "--queue") == 0 && arg + 2 < argc) {
      queue = atoi(argv[++arg]);
    } else {
      break;
    }
  }
  if (arg >= argc) {
    fprintf(stderr, "usage: %s [--print] [--queue BYTES] PORT\n", argv[0]);
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    fprintf(stderr, "socket: WSA error %d\n", WSAGetLastError());
    return 1;
  }
  if (queue > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&queue, sizeof queue);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)atoi(argv[arg]));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&addr, sizeof addr) != 0) {
    fprintf(stderr, "bind: WSA error %d\n", WSAGetLastError());
    return 1;
  }
  int len = sizeof addr;
  getsockname(s, (struct sockaddr*)&addr, &len);
  printf("port %u\n", (unsigned)ntohs(addr.sin_port));
  fflush(stdout);
  CloseHandle(CreateThread(NULL, 0, WatchInput, NULL, 0, NULL));

  for (;;) {
    struct sockaddr_in from;
    int fromLen = sizeof from;
    int n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr*)&from, &fromLen);
    if (n == SOCKET_ERROR) continue; /* WSAECONNRESET: an ICMP for an earlier reply */
    if (print) {
      printf("datagram %d\n", n);
      fflush(stdout);
    } else {
      sendto(s, buf, n, 0, (struct sockaddr*)&from, fromLen);
    }
  }
}
