// The JSON texts of the structured cloud properties (the five detection objects,
// "Video", "Image") and what they are made of: the motion-cell grid text and the
// coordinate lists of the line and region settings. Every text is built with
// cJSON, so texts from the settings are always escaped.
#pragma once

extern "C" {

#define IOT_PROPERTY_TEXT_MAX 1024 // the builders' buffers
#define IOT_MD_GRID_ROWS 18
#define IOT_MD_GRID_COLS 22
#define IOT_MD_GRID_TEXT (IOT_MD_GRID_ROWS * (IOT_MD_GRID_COLS + 1)) // 414, each row ends in ','

typedef struct iot_coords {
    int num;
    int x[8];
    int y[8];
} iot_coords;

// The grid text of stored cells (Base64 of the packed bits) into grid (at least
// IOT_MD_GRID_TEXT + 1 bytes). 0, or 16 for a NULL text; an undecodable text
// logs "decode_data NULL" and leaves the grid empty.
int iot_client_md_cells_decode(const char *cells, char *grid);
// The grid text (exactly 18 rows of 22 '0'/'1' cells, separated by ',', the
// last row ended by one or not) packed and Base64-encoded into out (room for 128
// bytes). 1; 0 with out empty for any other text, and 0 for a NULL out (nothing
// written).
int iot_client_md_cells_encode(const char *grid, char *out);
// {"num": n, "list": [{"posx": x, "posy": y}, ...]} into out (at most 8 points).
// 0, or 16 when the text does not parse or lacks "num".
int iot_client_parse_coords(const char *text, iot_coords *out);

// Each writes its object text (at most len - 1 characters; an object that would
// not fit is not written) into buf and returns 0, or 16 when it cannot be built.
int iot_client_md_json(char *buf, int len);
int iot_client_hd_json(char *buf, int len);
int iot_client_od_json(char *buf, int len);
int iot_client_vgline_json(char *buf, int len);
int iot_client_vgrect_json(char *buf, int len);
int iot_client_video_json(char *buf, int len);
int iot_client_image_json(char *buf, int len);

// The cruise path as the cloud is shown it, into buf (IOT_CRUISE_PATH_TEXT bytes
// hold any stored path): the stored one, or [] (none) when its text is 9
// characters or shorter or no JSON. 0, or 16 for no room.
#define IOT_CRUISE_PATH_TEXT 6144
int iot_client_cruise_path_json(char *buf, int len);

// Shared by the builders and the refresh: prints and deletes item into buf.
int iot_property_print(struct cJSON *item, char *buf, int len);

} // extern "C"
