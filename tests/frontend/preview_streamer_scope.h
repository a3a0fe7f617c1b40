// A streamer of the test's own for the preview sets: started in the test's
// arena scope, with a picture source that names a 64x36 file nobody has;
// the streamer's records and the source are given back when it goes.
#pragma once
#include <cstdio>

#include "frontend/pages/preview_set.h"
#include "render/textures/stream.h"

struct PreviewStreamerScope {
  TexturePool* headers = g_tex_stream.headers;
  TexturePool* free_headers = g_tex_stream.free_headers;
  StreamIdMap* id_map = g_tex_stream.id_map;
  StreamRequest* pending = g_tex_stream.pending;
  PreviewStreamerScope() {
    tex_stream_init();
    fe_preview_set_source([](uint16_t id, FePreviewSource* out) {
      std::snprintf(out->path, sizeof out->path, "/nowhere/%u.png", unsigned(id));
      out->width = 64;
      out->height = 36;
      return true;
    });
  }
  ~PreviewStreamerScope() {
    fe_preview_set_source(nullptr);
    g_tex_stream.headers = headers;
    g_tex_stream.free_headers = free_headers;
    g_tex_stream.id_map = id_map;
    g_tex_stream.pending = pending;
  }
  PreviewStreamerScope(const PreviewStreamerScope&) = delete;
  PreviewStreamerScope& operator=(const PreviewStreamerScope&) = delete;
};
