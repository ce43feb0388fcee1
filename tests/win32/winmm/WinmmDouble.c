/* A test double of winmm.dll's MIDI output, loaded instead of Wine's (which has no device
 * here) when it lies beside Tamboril.dll and WINEDLLOVERRIDES="winmm=n,b" is set.
 *
 * It offers exactly the functions Tamboril.dll imports. What it reports is set by the
 * environment:
 *   TAMBORIL_WINMM_MAPPER      product name of the MIDI mapper; unset or empty: unreadable
 *   TAMBORIL_WINMM_DEVICES     product names of devices 0, 1, ... separated by ';'; a name
 *                              "!" is a device whose capabilities cannot be read
 *   TAMBORIL_WINMM_FAIL_OPEN   a result code that every midiOutOpen returns
 *   TAMBORIL_WINMM_FAIL_CLOSE  a result code that every midiOutClose returns (the handle is
 *                              forgotten all the same)
 *   TAMBORIL_WINMM_JOURNAL     a file to which every call is appended, one line each
 *   TAMBORIL_WINMM_SLOW        when set, a long message stays queued (MHDR_INQUEUE) until
 *                              the next call that is not an unprepare or an error text
 *                              (the next message's prepare, a close, ...); only then does it
 *                              read the header and its bytes ("midiOutDone ..." in the
 *                              journal) and mark it done, as a slow device would
 * Each long message is also written to standard output as a "midi" line of the stand-in
 * host's protocol, whole, and finished at once (MHDR_DONE); the journal keeps its first 48
 * bytes.
 * At most one output is open at a time, and each open gets the handle 4660 (0x1234), as a
 * system that reuses the handle it freed would. */
#define _WINMM_
#include <windows.h>
#include <mmsystem.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/doubles/WinmmErrorTexts.h"

static const UINT_PTR kHandle = 0x1234;
static UINT_PTR open_handle = 0;
static LPMIDIHDR queued[64];
static int queued_count = 0;

static void journal(const char *line);
/* The stand-in host's "midi" line of a message, on the host's own standard output
 * (MidiLine.cpp). */
void WriteMidiLine(const unsigned char *bytes, unsigned long count);

/* A slow device finishes the queued messages now, reading them as it does. */
static void finish_queued(void) {
  for (int i = 0; i < queued_count; ++i) {
    LPMIDIHDR hdr = queued[i];
    char line[160] = "midiOutDone bytes", hex[4];
    for (DWORD b = 0; b < hdr->dwBufferLength && b < 16; ++b) {
      sprintf(hex, " %02X", (unsigned char)hdr->lpData[b]);
      strcat(line, hex);
    }
    journal(line);
    hdr->dwFlags = (hdr->dwFlags & ~(DWORD)MHDR_INQUEUE) | MHDR_DONE;
  }
  queued_count = 0;
}

static void journal(const char *line) {
  char path[MAX_PATH];
  if (!GetEnvironmentVariableA("TAMBORIL_WINMM_JOURNAL", path, sizeof path)) return;
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(f, line, (DWORD)strlen(line), &written, NULL);
  WriteFile(f, "\n", 1, &written, NULL);
  CloseHandle(f);
}

static int env_code(const char *name) {
  char text[32];
  if (!GetEnvironmentVariableA(name, text, sizeof text)) return 0;
  return atoi(text);
}

/* The name of device `index` (-1: the mapper) into `out`; 0 when it cannot be read. */
static int device_name(int index, char *out, size_t size) {
  char list[1024];
  if (index < 0) {
    if (!GetEnvironmentVariableA("TAMBORIL_WINMM_MAPPER", list, sizeof list) || !list[0]) return 0;
    lstrcpynA(out, list, (int)size);
    return 1;
  }
  if (!GetEnvironmentVariableA("TAMBORIL_WINMM_DEVICES", list, sizeof list) || !list[0]) return 0;
  char *p = list;
  for (int i = 0; p; ++i) {
    char *end = strchr(p, ';');
    if (end) *end = 0;
    if (i == index) {
      if (strcmp(p, "!") == 0) return 0;
      lstrcpynA(out, p, (int)size);
      return 1;
    }
    p = end ? end + 1 : NULL;
  }
  return 0;
}

UINT WINAPI midiOutGetNumDevs(void) {
  finish_queued();
  char list[1024];
  UINT n = 0;
  if (GetEnvironmentVariableA("TAMBORIL_WINMM_DEVICES", list, sizeof list) && list[0]) {
    n = 1;
    for (const char *p = list; *p; ++p) n += *p == ';';
  }
  char line[64];
  sprintf(line, "midiOutGetNumDevs -> %u", n);
  journal(line);
  return n;
}

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR id, LPMIDIOUTCAPSA caps, UINT size) {
  finish_queued();
  char line[128];
  const int index = id == MIDI_MAPPER ? -1 : (int)id;
  MMRESULT result = MMSYSERR_BADDEVICEID;
  if (size == sizeof(MIDIOUTCAPSA) && caps) {
    memset(caps, 0, sizeof *caps);
    if (device_name(index, caps->szPname, sizeof caps->szPname)) {
      caps->wTechnology = MOD_MIDIPORT;
      result = MMSYSERR_NOERROR;
    }
  } else {
    result = MMSYSERR_INVALPARAM;
  }
  sprintf(line, "midiOutGetDevCapsA %d %u -> %u", index, size, result);
  journal(line);
  return result;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT out, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  finish_queued();
  char line[128];
  const int index = id == MIDI_MAPPER ? -1 : (int)id;
  char name[32];
  MMRESULT result = (MMRESULT)env_code("TAMBORIL_WINMM_FAIL_OPEN");
  if (!result && !device_name(index, name, sizeof name)) result = MMSYSERR_BADDEVICEID;
  if (!result && (callback || instance || flags != CALLBACK_NULL)) result = MMSYSERR_INVALPARAM;
  if (!result) {
    open_handle = kHandle;
    *out = (HMIDIOUT)open_handle;
  }
  sprintf(line, "midiOutOpen %d -> %u handle %u", index, result, result ? 0u : (unsigned)open_handle);
  journal(line);
  return result;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT h) {
  finish_queued();
  char line[64];
  MMRESULT result = (MMRESULT)env_code("TAMBORIL_WINMM_FAIL_CLOSE");
  if (!result && ((UINT_PTR)h != open_handle || !open_handle)) result = MMSYSERR_INVALHANDLE;
  if ((UINT_PTR)h == open_handle) open_handle = 0;
  sprintf(line, "midiOutClose %u -> %u", (unsigned)(UINT_PTR)h, result);
  journal(line);
  return result;
}

static MMRESULT check(HMIDIOUT h, LPMIDIHDR hdr, UINT size) {
  if (!open_handle || (UINT_PTR)h != open_handle) return MMSYSERR_INVALHANDLE;
  if (!hdr || size < offsetof(MIDIHDR, dwOffset) || !hdr->lpData) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT h, LPMIDIHDR hdr, UINT size) {
  finish_queued();
  char line[96];
  MMRESULT result = check(h, hdr, size);
  if (!result) hdr->dwFlags |= MHDR_PREPARED;
  sprintf(line, "midiOutPrepareHeader %u size %u -> %u", (unsigned)(UINT_PTR)h, size, result);
  journal(line);
  return result;
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT h, LPMIDIHDR hdr, UINT size) {
  char line[256], hex[4];
  MMRESULT result = check(h, hdr, size);
  if (!result && !(hdr->dwFlags & MHDR_PREPARED)) result = MIDIERR_UNPREPARED;
  if (!result) {
    WriteMidiLine((const unsigned char *)hdr->lpData, hdr->dwBufferLength);
    char bytes[160] = "";
    for (DWORD i = 0; i < hdr->dwBufferLength && i < 48; ++i) {
      sprintf(hex, " %02X", (unsigned char)hdr->lpData[i]);
      strcat(bytes, hex);
    }
    sprintf(line, "midiOutLongMsg %u size %u bytes%s -> 0", (unsigned)(UINT_PTR)h, size, bytes);
    journal(line);
    char slow[8];
    if (GetEnvironmentVariableA("TAMBORIL_WINMM_SLOW", slow, sizeof slow) && queued_count < 64) {
      hdr->dwFlags = (hdr->dwFlags & ~(DWORD)MHDR_DONE) | MHDR_INQUEUE;
      queued[queued_count++] = hdr;
    } else {
      hdr->dwFlags |= MHDR_DONE;
    }
    return result;
  }
  sprintf(line, "midiOutLongMsg %u size %u -> %u", (unsigned)(UINT_PTR)h, size, result);
  journal(line);
  return result;
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT h, LPMIDIHDR hdr, UINT size) {
  char line[96];
  MMRESULT result = check(h, hdr, size);
  if (!result && (hdr->dwFlags & MHDR_INQUEUE)) result = MIDIERR_STILLPLAYING;
  if (!result) hdr->dwFlags &= ~(DWORD)MHDR_PREPARED;
  sprintf(line, "midiOutUnprepareHeader %u size %u -> %u", (unsigned)(UINT_PTR)h, size, result);
  journal(line);
  return result;
}

MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT code, LPSTR text, UINT size) {
  const char *t = TamborilWinmmErrorTextOf(code);
  char line[64];
  sprintf(line, "midiOutGetErrorTextA %u", code);
  journal(line);
  if (!t) return MMSYSERR_BADERRNUM;  /* writes nothing */
  if (!text || !size) return MMSYSERR_INVALPARAM;
  lstrcpynA(text, t, (int)size);
  return MMSYSERR_NOERROR;
}
