// libvips is opened on the first image the program decodes, not when the program starts: it
// brings about a hundred libraries with it, and loading them cost every process, the command
// line tool answering a card scan among them, some 20 ms before main. The image codec calls
// libvips through the table below; the names keep their libvips spelling so the codec's
// sources read as plain libvips code.
#pragma once

#include <string>

#include <vips/vips.h>
// After vips.h, which it relies on; before the names below are redirected.
#include <vips/vector.h>

#include "core/system_library.h"

// GLib's and GObject's few functions the codec calls come through the same table: libvips
// brings both, and the program links neither for them.
#define LUMRA_VIPS_FUNCTIONS(X) \
    X(g_free) \
    X(g_log) \
    X(g_log_set_handler) \
    X(g_object_unref) \
    X(vips_version) \
    X(vips_init) \
    X(vips_error) \
    X(vips_bandjoin2) \
    X(vips_bandjoin_const1) \
    X(vips_block_untrusted_set) \
    X(vips_cache_set_max) \
    X(vips_cache_set_max_files) \
    X(vips_cache_set_max_mem) \
    X(vips_cast_uchar) \
    X(vips_colourspace) \
    X(vips_concurrency_set) \
    X(vips_copy) \
    X(vips_error_buffer_copy) \
    X(vips_error_clear) \
    X(vips_extract_band) \
    X(vips_format_sizeof_unsafe) \
    X(vips_gifload_buffer) \
    X(vips_heifload_buffer) \
    X(vips_icc_transform) \
    X(vips_image_get_bands) \
    X(vips_image_get_format) \
    X(vips_image_get_height) \
    X(vips_image_get_int) \
    X(vips_image_get_interpretation) \
    X(vips_image_get_typeof) \
    X(vips_image_get_width) \
    X(vips_image_hasalpha) \
    X(vips_image_new_from_memory) \
    X(vips_image_write) \
    X(vips_jpegload_buffer) \
    X(vips_jxlload_buffer) \
    X(vips_magickload_buffer) \
    X(vips_openexrload) \
    X(vips_operation_block_set) \
    X(vips_pngload_buffer) \
    X(vips_reduce) \
    X(vips_region_new) \
    X(vips_region_prepare) \
    X(vips_tiffload_buffer) \
    X(vips_vector_set_enabled) \
    X(vips_webpload_buffer) \

namespace lumra::core::image::detail {

struct VipsApi {
    LUMRA_LIBRARY_FUNCTIONS(LUMRA_VIPS_FUNCTIONS)
};

// Filled by open_vips; read only after it succeeded.
extern VipsApi g_vips;

// Opens libvips and looks up every function above, once per process; later calls give the
// first call's outcome: empty on success, else what failed.
const std::string& open_vips();

}  // namespace lumra::core::image::detail

#ifndef LUMRA_VIPS_API_DEFINITION
#define g_free (::lumra::core::image::detail::g_vips.g_free)
#define g_log (::lumra::core::image::detail::g_vips.g_log)
#define g_log_set_handler (::lumra::core::image::detail::g_vips.g_log_set_handler)
#define g_object_unref (::lumra::core::image::detail::g_vips.g_object_unref)
#define vips_version (::lumra::core::image::detail::g_vips.vips_version)
#define vips_init (::lumra::core::image::detail::g_vips.vips_init)
#define vips_error (::lumra::core::image::detail::g_vips.vips_error)
#define vips_bandjoin2 (::lumra::core::image::detail::g_vips.vips_bandjoin2)
#define vips_bandjoin_const1 (::lumra::core::image::detail::g_vips.vips_bandjoin_const1)
#define vips_block_untrusted_set (::lumra::core::image::detail::g_vips.vips_block_untrusted_set)
#define vips_cache_set_max (::lumra::core::image::detail::g_vips.vips_cache_set_max)
#define vips_cache_set_max_files (::lumra::core::image::detail::g_vips.vips_cache_set_max_files)
#define vips_cache_set_max_mem (::lumra::core::image::detail::g_vips.vips_cache_set_max_mem)
#define vips_cast_uchar (::lumra::core::image::detail::g_vips.vips_cast_uchar)
#define vips_colourspace (::lumra::core::image::detail::g_vips.vips_colourspace)
#define vips_concurrency_set (::lumra::core::image::detail::g_vips.vips_concurrency_set)
#define vips_copy (::lumra::core::image::detail::g_vips.vips_copy)
#define vips_error_buffer_copy (::lumra::core::image::detail::g_vips.vips_error_buffer_copy)
#define vips_error_clear (::lumra::core::image::detail::g_vips.vips_error_clear)
#define vips_extract_band (::lumra::core::image::detail::g_vips.vips_extract_band)
#define vips_format_sizeof_unsafe (::lumra::core::image::detail::g_vips.vips_format_sizeof_unsafe)
#define vips_gifload_buffer (::lumra::core::image::detail::g_vips.vips_gifload_buffer)
#define vips_heifload_buffer (::lumra::core::image::detail::g_vips.vips_heifload_buffer)
#define vips_icc_transform (::lumra::core::image::detail::g_vips.vips_icc_transform)
#define vips_image_get_bands (::lumra::core::image::detail::g_vips.vips_image_get_bands)
#define vips_image_get_format (::lumra::core::image::detail::g_vips.vips_image_get_format)
#define vips_image_get_height (::lumra::core::image::detail::g_vips.vips_image_get_height)
#define vips_image_get_int (::lumra::core::image::detail::g_vips.vips_image_get_int)
#define vips_image_get_interpretation (::lumra::core::image::detail::g_vips.vips_image_get_interpretation)
#define vips_image_get_typeof (::lumra::core::image::detail::g_vips.vips_image_get_typeof)
#define vips_image_get_width (::lumra::core::image::detail::g_vips.vips_image_get_width)
#define vips_image_hasalpha (::lumra::core::image::detail::g_vips.vips_image_hasalpha)
#define vips_image_new_from_memory (::lumra::core::image::detail::g_vips.vips_image_new_from_memory)
#define vips_image_write (::lumra::core::image::detail::g_vips.vips_image_write)
#define vips_jpegload_buffer (::lumra::core::image::detail::g_vips.vips_jpegload_buffer)
#define vips_jxlload_buffer (::lumra::core::image::detail::g_vips.vips_jxlload_buffer)
#define vips_magickload_buffer (::lumra::core::image::detail::g_vips.vips_magickload_buffer)
#define vips_openexrload (::lumra::core::image::detail::g_vips.vips_openexrload)
#define vips_operation_block_set (::lumra::core::image::detail::g_vips.vips_operation_block_set)
#define vips_pngload_buffer (::lumra::core::image::detail::g_vips.vips_pngload_buffer)
#define vips_reduce (::lumra::core::image::detail::g_vips.vips_reduce)
#define vips_region_new (::lumra::core::image::detail::g_vips.vips_region_new)
#define vips_region_prepare (::lumra::core::image::detail::g_vips.vips_region_prepare)
#define vips_tiffload_buffer (::lumra::core::image::detail::g_vips.vips_tiffload_buffer)
#define vips_vector_set_enabled (::lumra::core::image::detail::g_vips.vips_vector_set_enabled)
#define vips_webpload_buffer (::lumra::core::image::detail::g_vips.vips_webpload_buffer)
#endif
