// One getter and one setter per settings key, declared from the key table
// (tk_syscfg_keys.def): tk_api_syscfg_get_<name> and tk_api_syscfg_set_<name>.
#pragma once

#include "tk_syscfg.h"

extern "C" {

// One declaration per get form. Each must match the signature of the same form in
// tk_syscfg_keys.cpp, and NONE declares nothing.
#define TK_SYSCFG_GET_DECL_G_NONE(name)
#define TK_SYSCFG_GET_DECL_G_TEXT(name) int tk_api_syscfg_get_##name(char *buf, int len);
#define TK_SYSCFG_GET_DECL_G_TEXT1(name) int tk_api_syscfg_get_##name(char *buf, int len);
#define TK_SYSCFG_GET_DECL_G_TEXT_D(name) int tk_api_syscfg_get_##name(char *buf, int len, int def);
#define TK_SYSCFG_GET_DECL_G_NUM(name) int tk_api_syscfg_get_##name(void);
#define TK_SYSCFG_GET_DECL_G_NUM_D(name) int tk_api_syscfg_get_##name(int def);
#define TK_SYSCFG_GET_DECL_G_NUM64(name) long long tk_api_syscfg_get_##name(void);
#define TK_SYSCFG_GET_DECL_G_OUT(name) int tk_api_syscfg_get_##name(int *out);
#define TK_SYSCFG_GET_DECL_G_OUT_Z(name) int tk_api_syscfg_get_##name(int *out);
#define TK_SYSCFG_GET_DECL_G_OUT_D(name) int tk_api_syscfg_get_##name(int *out, int def);
#define TK_SYSCFG_GET_DECL_G_OBJ(name) int tk_api_syscfg_get_##name(char *buf, int len);
#define TK_SYSCFG_GET_DECL_G_CRUISE(name) int tk_api_syscfg_get_##name(char *buf, int len);
// The ZONE getter returns long long, and its setter takes an offset in milliseconds.
#define TK_SYSCFG_GET_DECL_G_ZONE(name) long long tk_api_syscfg_get_##name(void);
#define TK_SYSCFG_GET_DECL_G_RES(name) int tk_api_syscfg_get_##name(void);
#define TK_SYSCFG_PGET_DECL_G_TEXT_D(name) int tk_api_syscfg_get_##name(int sel, char *buf, int len, int def);
#define TK_SYSCFG_PGET_DECL_G_OUT_D(name) int tk_api_syscfg_get_##name(int sel, int *out, int def);

#define TK_SYSCFG_SET_DECL_S_NONE(name)
#define TK_SYSCFG_SET_DECL_S_TEXT(name) int tk_api_syscfg_set_##name(const char *text);
#define TK_SYSCFG_SET_DECL_S_LD(name) int tk_api_syscfg_set_##name(int value);
#define TK_SYSCFG_SET_DECL_S_D6(name) int tk_api_syscfg_set_##name(int value);
#define TK_SYSCFG_SET_DECL_S_OBJ(name) int tk_api_syscfg_set_##name(const char *json);
#define TK_SYSCFG_SET_DECL_S_CRUISE(name) int tk_api_syscfg_set_##name(const char *json);
#define TK_SYSCFG_SET_DECL_S_ZONE(name) int tk_api_syscfg_set_##name(long long offset_ms);
#define TK_SYSCFG_SET_DECL_S_RES(name) int tk_api_syscfg_set_##name(int code);
#define TK_SYSCFG_PSET_DECL_S_TEXT(name) int tk_api_syscfg_set_##name(int sel, const char *text);
#define TK_SYSCFG_PSET_DECL_S_D6(name) int tk_api_syscfg_set_##name(int sel, int value);

#define TK_SYSCFG_KEY(name, key, file, get, fail, size, set) \
    TK_SYSCFG_GET_DECL_##get(name) TK_SYSCFG_SET_DECL_##set(name)
#define TK_SYSCFG_PAIR(name, key, file, get, fail, size, set) \
    TK_SYSCFG_PGET_DECL_##get(name) TK_SYSCFG_PSET_DECL_##set(name)
#include "tk_syscfg_keys.def"
#undef TK_SYSCFG_KEY
#undef TK_SYSCFG_PAIR

// The camera ability document (tk_api_syscfg_ability_get).
int tk_api_syscfg_get_camera_ability(char *buf, int len);

} // extern "C"
