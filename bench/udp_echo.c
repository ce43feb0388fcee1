/* The reference for the end-to-end figures: the least a program can do with a datagram.
 *   tamboril-udp-echo PORT          sends every datagram straight back to its sender
 *   tamboril-udp-echo --print PORT  writes one line per datagram to standard output, flushed
 * Binds 127.0.0.1 only; PORT 0 picks a free one. The first line on standard output is
 * "port N". Runs until it is killed or standard input ends (--print: until killed). */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int print = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--print") == 0) {
    print = 1;
    ++arg;
  }
  if (arg >= argc) {
    fprintf(stderr, "usage: %s [--print] PORT\n", argv[0]);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)atoi(argv[arg]));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, (struct sockaddr*)&addr, &len);
  printf("port %u\n", (unsigned)ntohs(addr.sin_port));
  fflush(stdout);

  struct pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buf[65536];
  char sink[256];
  for (;;) {
    if (poll(fds, print ? 1 : 2, -1) < 0) continue;
    if (!print && (fds[1].revents & (POLLIN | POLLHUP))) {
      if (read(STDIN_FILENO, sink, sizeof sink) <= 0) return 0;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    struct sockaddr_in from;
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (struct sockaddr*)&from, &fromLen);
    if (n < 0) continue;
    if (print) {
      printf("datagram %zd\n", n);
      fflush(stdout);
    } else {
      sendto(fd, buf, (size_t)n, 0, (struct sockaddr*)&from, fromLen);
    }
  }
}
