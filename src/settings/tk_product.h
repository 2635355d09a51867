// The product: its capability row and model code, chosen by the four-digit
// product number at characters 3 to 6 of the serial number "ro_product_sn".
#pragma once

extern "C" {

#define TK_PRODUCT_CAP_FIELDS 10
#define TK_PRODUCT_CAP_KIND 8

// Field 0..9 of the product's row (the default row for an unknown product), or -1
// when the serial number is shorter than 2 characters or the field is not 0..9.
int tk_product_cap_get(int field);
// Field 8, the product kind 1..25 (0 for an unknown product).
int tk_product_kind(void);
bool tk_product_kind_is(int kind);
// Copies the model code ("PX519") into buf (zero-filled, always terminated): 0,
// or -1 for a bad buffer, a short serial number or an unknown product.
int tk_product_model_code(char *buf, int len);

// The same lookups for a given serial number, without the held copy.
int tk_product_cap_of(const char *sn, int field);
int tk_product_model_of(const char *sn, char *buf, int len);

} // extern "C"
