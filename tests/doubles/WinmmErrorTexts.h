/* The texts that the winmm doubles give for midiOutGetErrorTextA, and the byte-shaped MIDI
 * double for its error texts: one table, C and C++, for the native doubles and the Wine
 * double alike. A code that is not listed has no text. */
#ifndef TAMBORIL_WINMM_ERROR_TEXTS_H
#define TAMBORIL_WINMM_ERROR_TEXTS_H

struct TamborilWinmmErrorText {
  unsigned code;
  const char *text;
};

static const struct TamborilWinmmErrorText kTamborilWinmmErrorTexts[] = {
    {1, "Undefined external error."},                                        /* MMSYSERR_ERROR */
    {2, "A device ID has been used that is out of range for your system."},  /* MMSYSERR_BADDEVICEID */
    {4, "The specified device is already in use."},                          /* MMSYSERR_ALLOCATED */
    {5, "The device handle is invalid."},                                    /* MMSYSERR_INVALHANDLE */
    {64, "The header has not been prepared."},                               /* MIDIERR_UNPREPARED */
    {65, "The buffer is still playing."},                                    /* MIDIERR_STILLPLAYING */
};

/* The text of `code`, or a null pointer when it has none. */
static inline const char *TamborilWinmmErrorTextOf(unsigned code) {
  for (unsigned i = 0; i < sizeof kTamborilWinmmErrorTexts / sizeof kTamborilWinmmErrorTexts[0]; ++i) {
    if (kTamborilWinmmErrorTexts[i].code == code) return kTamborilWinmmErrorTexts[i].text;
  }
  return 0;
}

#endif
