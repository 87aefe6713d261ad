#pragma once
// Resource numbers of the program's pictures, shared by halvex.rc and the
// code. The pictures are raw 8-bit RGBA (RCDATA), drawn at build time by
// the Qt front end's own drawing code (art/export-artwork.sh).
#define HALVEX_ICON_APP 128
#define HALVEX_ART_BACKGROUND 129
#define HALVEX_ART_EXIT 130
#define HALVEX_ART_CONNECT 131
#define HALVEX_ART_CONNECT_PRESSED 133
#define HALVEX_ART_MINIMISE 136
