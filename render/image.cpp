#include "render/image.h"

#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stdlib.h>

#include <stb/stb_image.h>

#include "stream/queue.h"
#include "stream/scene_format.h"

namespace {

// stb_image pulls its bytes straight from the open PhysicsFS handle, so a
// large file is never held twice (once read, once decoded).
int vfs_read(void *user, char *data, int size) {
    if (size <= 0) {
        return 0;
    }
    const PHYSFS_sint64 got = PHYSFS_readBytes(static_cast<PHYSFS_File *>(user), data, static_cast<PHYSFS_uint64>(size));
    return got > 0 ? static_cast<int>(got) : 0;
}

// A negative n steps back; the position is clamped to the file so a skip
// past the end reads as the end of the file.
void vfs_skip(void *user, int n) {
    PHYSFS_File *file = static_cast<PHYSFS_File *>(user);
    const PHYSFS_sint64 pos = PHYSFS_tell(file);
    if (pos < 0) {
        return;
    }
    PHYSFS_sint64 target = pos + n;
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    if (target < 0) {
        target = 0;
    }
    if (length >= 0 && target > length) {
        target = length;
    }
    PHYSFS_seek(file, static_cast<PHYSFS_uint64>(target));
}

int vfs_eof(void *user) { return PHYSFS_eof(static_cast<PHYSFS_File *>(user)) ? 1 : 0; }

const stbi_io_callbacks vfs_callbacks = {vfs_read, vfs_skip, vfs_eof};

PHYSFS_File *open_image(const char *path) {
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    // PhysicsFS dereferences unset state when used before initialisation.
    if (!PHYSFS_isInit()) {
        SDL_SetError("the virtual file system is not initialised");
        return nullptr;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        SDL_SetError("cannot open '%s': %s", path, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    }
    return file;
}

// width x height x 4 in 64 bits; 0 when a side is not positive or the size does not fit in memory.
uint64_t rgba_size(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    return size <= SIZE_MAX ? size : 0;
}

// lodepng wants tightly packed rows: a surface whose pitch is wider is copied row by row.
uint8_t *encode_rgba(const uint8_t *pixels, int width, int height, int pitch, int64_t *length) {
    const uint8_t *packed = pixels;
    uint8_t *copy = nullptr;
    const size_t row = static_cast<size_t>(width) * 4;
    if (static_cast<size_t>(pitch) != row) {
        copy = static_cast<uint8_t *>(SDL_malloc(row * static_cast<size_t>(height)));
        if (!copy) {
            SDL_OutOfMemory();
            return nullptr;
        }
        for (int y = 0; y < height; ++y) {
            SDL_memcpy(copy + row * static_cast<size_t>(y), pixels + static_cast<size_t>(pitch) * static_cast<size_t>(y), row);
        }
        packed = copy;
    }
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    // Always colour type 6: the encoder would otherwise pick a smaller type per image.
    state.encoder.auto_convert = 0;
    unsigned char *png = nullptr;
    size_t png_size = 0;
    const unsigned error = lodepng_encode(&png, &png_size, packed, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height), &state);
    lodepng_state_cleanup(&state);
    SDL_free(copy);
    if (error) {
        free(png);
        SDL_SetError("PNG encoding failed: %s", lodepng_error_text(error));
        return nullptr;
    }
    // The encoder allocates with the C library; callers release with SDL's allocator.
    uint8_t *out = static_cast<uint8_t *>(SDL_malloc(png_size ? png_size : 1));
    if (!out) {
        free(png);
        SDL_OutOfMemory();
        return nullptr;
    }
    SDL_memcpy(out, png, png_size);
    free(png);
    if (length) {
        *length = static_cast<int64_t>(png_size);
    }
    return out;
}

}  // namespace

extern "C" {

uint8_t *load_image(const char *path, int *width, int *height) {
    PHYSFS_File *file = open_image(path);
    if (!file) {
        return nullptr;
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc *decoded = stbi_load_from_callbacks(&vfs_callbacks, file, &w, &h, &channels, 4);
    PHYSFS_close(file);
    if (!decoded) {
        SDL_SetError("cannot decode '%s': %s", path, stbi_failure_reason());
        return nullptr;
    }
    const uint64_t size = rgba_size(w, h);
    // The decoder allocates with the C library; callers release with SDL's allocator.
    uint8_t *pixels = size ? static_cast<uint8_t *>(SDL_malloc(static_cast<size_t>(size))) : nullptr;
    if (!pixels) {
        stbi_image_free(decoded);
        SDL_OutOfMemory();
        return nullptr;
    }
    SDL_memcpy(pixels, decoded, static_cast<size_t>(size));
    stbi_image_free(decoded);
    if (width) {
        *width = w;
    }
    if (height) {
        *height = h;
    }
    return pixels;
}

int load_image_only_dimensions(const char *path, int *width, int *height) {
    PHYSFS_File *file = open_image(path);
    if (!file) {
        return 0;
    }
    int w = 0, h = 0, channels = 0;
    const int known = stbi_info_from_callbacks(&vfs_callbacks, file, &w, &h, &channels);
    PHYSFS_close(file);
    if (!known) {
        SDL_SetError("'%s' is not an image: %s", path, stbi_failure_reason());
        return 0;
    }
    if (width) {
        *width = w;
    }
    if (height) {
        *height = h;
    }
    return 1;
}

void free_image(void *pixels) { SDL_free(pixels); }

uint8_t *encode_png(const void *pixels, int width, int height, int target_width, int target_height,
                    int64_t *length) {
    if (length) {
        *length = 0;
    }
    if (!pixels) {
        SDL_InvalidParamError("pixels");
        return nullptr;
    }
    // The row pitch is an int for SDL, hence the extra bound on the width.
    if (!rgba_size(width, height) || width > INT32_MAX / 4) {
        SDL_SetError("Image size %dx%d is not valid", width, height);
        return nullptr;
    }
    if (target_width < 0 || target_height < 0) {
        SDL_SetError("Target size %dx%d is negative", target_width, target_height);
        return nullptr;
    }
    const bool scale = target_width != 0 && target_height != 0 && target_width != width && target_height != height;
    if (!scale) {
        return encode_rgba(static_cast<const uint8_t *>(pixels), width, height, width * 4, length);
    }
    if (!rgba_size(target_width, target_height) || target_width > INT32_MAX / 4) {
        SDL_SetError("Target size %dx%d is not valid", target_width, target_height);
        return nullptr;
    }
    SDL_Surface *source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void *>(pixels), width, height, 32, width * 4,
                                                             SDL_PIXELFORMAT_ABGR8888);
    SDL_Surface *scaled = SDL_CreateRGBSurfaceWithFormat(0, target_width, target_height, 32, SDL_PIXELFORMAT_ABGR8888);
    uint8_t *png = nullptr;
    // Scaling copies pixels, alpha included; blending would darken translucent ones.
    if (source && scaled && SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE) == 0 &&
        SDL_BlitScaled(source, nullptr, scaled, nullptr) == 0) {
        png = encode_rgba(static_cast<const uint8_t *>(scaled->pixels), target_width, target_height, scaled->pitch,
                          length);
    }
    SDL_FreeSurface(source);
    SDL_FreeSurface(scaled);
    return png;
}

int mlk_upload_pixel_array(const char *name, int width, int height, const void *pixels) {
    if (!current_scene_stream) {
        SDL_SetError("No scene is being built");
        return 0;
    }
    if (!name || !*name || !pixels) {
        SDL_SetError("A pixel array needs a name and pixels");
        return 0;
    }
    const uint64_t size = rgba_size(width, height);
    // The stream's length word is 32 bits with one value reserved.
    if (!size || size >= THREADSTREAM_ABSENT) {
        SDL_SetError("Pixel array '%s' has an unusable size %dx%d", name, width, height);
        return 0;
    }
    ScenePixelArray command;
    command.name = scene_str(name);
    command.width = width;
    command.height = height;
    command.pixels.bytes = static_cast<const char *>(pixels);
    command.pixels.length = static_cast<uint32_t>(size);
    if (!scene_write_PixelArray(current_scene_stream, &command)) {
        SDL_SetError("Out of memory packing pixel array '%s'", name);
        return 0;
    }
    return 1;
}

void *mlk_load_image(const char *, int *, int *) { return nullptr; }

void mlk_free_image(void *) {}

}  // extern "C"
