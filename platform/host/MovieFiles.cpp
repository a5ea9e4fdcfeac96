#include "MovieFiles.h"

#include <stdio.h>
#include <unistd.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace comphost {

namespace {

std::string avText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void quietLibraries() {
  static bool done = false;
  if (!done) {
    av_log_set_level(AV_LOG_ERROR);
    done = true;
  }
}

}  // namespace

// ---- Writer ---------------------------------------------------------------------

struct MovieWriter::State {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The frames' pixels: the encoder's threads hold several frames at once,
  // and the buffers they give back are used again for later frames.
  AVBufferPool* pool = nullptr;
  int linesize[4] = {0, 0, 0, 0};
  // One row of samples on its way into a frame of another sample layout.
  std::vector<uint8_t> row;
  bool headerWritten = false;

  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_buffer_pool_uninit(&pool);
    avcodec_free_context(&ctx);
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }

  // Fresh pixels for the frame (from the pool), its format and size kept.
  int newBuffer() {
    const int format = frame->format, width = frame->width, height = frame->height;
    av_frame_unref(frame);
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (!pool) {
      const int size = av_image_fill_linesizes(linesize, AVPixelFormat(format), width);
      if (size < 0) return size;
      linesize[0] = (linesize[0] + 63) & ~63;
      const size_t bytes = size_t(linesize[0]) * size_t(height);
      if (bytes > size_t(INT32_MAX)) return AVERROR(EINVAL);
      pool = av_buffer_pool_init(bytes, nullptr);
      if (!pool) return AVERROR(ENOMEM);
    }
    frame->buf[0] = av_buffer_pool_get(pool);
    if (!frame->buf[0]) return AVERROR(ENOMEM);
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = linesize[0];
    return 0;
  }

  bool drain(std::string* error) {
    for (;;) {
      int rc = avcodec_receive_packet(ctx, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        *error = "encoding failed: " + avText(rc);
        return false;
      }
      av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = av_interleaved_write_frame(fmt, packet);
      av_packet_unref(packet);
      if (rc < 0) {
        *error = "writing the movie failed: " + avText(rc);
        return false;
      }
    }
  }
};

MovieWriter::MovieWriter() = default;
MovieWriter::~MovieWriter() { abandon(); }

bool MovieWriter::open(const std::string& path, A_long width, A_long height, const A_Time& frameDuration,
                       Channels channels, bool deep, std::string* error) {
  quietLibraries();
  abandon();
  path_ = path;
  channels_ = channels;
  deep_ = deep;
  frames_ = 0;
  if (frameDuration.value <= 0 || frameDuration.scale == 0 || width < 1 || height < 1) {
    *error = "bad movie geometry";
    return false;
  }
  std::unique_ptr<State> s(new State);
  int rc = avformat_alloc_output_context2(&s->fmt, nullptr, "mov", path.c_str());
  if (rc < 0 || !s->fmt) {
    *error = "cannot make a movie: " + avText(rc);
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) {
    *error = "the libraries offer no PNG encoder";
    return false;
  }
  s->stream = avformat_new_stream(s->fmt, nullptr);
  s->ctx = avcodec_alloc_context3(codec);
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  if (!s->stream || !s->ctx || !s->frame || !s->packet) {
    *error = "out of memory";
    return false;
  }
  AVPixelFormat pf;
  switch (channels) {
    case Channels::RGB:
      pf = deep ? AV_PIX_FMT_RGB48BE : AV_PIX_FMT_RGB24;
      break;
    case Channels::RGBA:
      pf = deep ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGBA;
      break;
    default:
      pf = deep ? AV_PIX_FMT_GRAY16BE : AV_PIX_FMT_GRAY8;
      break;
  }
  int num = 0, den = 0;
  av_reduce(&num, &den, frameDuration.value, frameDuration.scale, INT32_MAX);
  s->ctx->width = width;
  s->ctx->height = height;
  s->ctx->pix_fmt = pf;
  s->ctx->time_base = AVRational{num, den};
  s->ctx->framerate = AVRational{den, num};
  s->stream->time_base = s->ctx->time_base;
  s->stream->avg_frame_rate = s->ctx->framerate;
  if (s->fmt->oformat->flags & AVFMT_GLOBALHEADER) s->ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Each PNG frame stands alone, so the library encodes several frames at
  // once on its own threads and hands the packets back in order, byte for
  // byte the same as one thread would make them.
  if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
    s->ctx->thread_type = FF_THREAD_FRAME;
    s->ctx->thread_count = encoderThreads_ > 0 ? encoderThreads_ : 0;
  } else {
    s->ctx->thread_count = 1;
  }
  // The frames are lossless whatever the deflate level; the fastest level
  // costs a quarter of the default's time on rendered noise for files a few
  // per cent larger, and the encode is the one step of a movie that only
  // one process can do, frame after frame.
  s->ctx->compression_level = 1;
  if ((rc = avcodec_open2(s->ctx, codec, nullptr)) < 0 ||
      (rc = avcodec_parameters_from_context(s->stream->codecpar, s->ctx)) < 0) {
    *error = "cannot set up the encoder: " + avText(rc);
    return false;
  }
  s->frame->format = pf;
  s->frame->width = width;
  s->frame->height = height;
  if ((rc = s->newBuffer()) < 0) {
    *error = "out of memory: " + avText(rc);
    return false;
  }
  if ((rc = avio_open(&s->fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    *error = "cannot create " + (shownName_.empty() ? path : shownName_) + ": " + avText(rc);
    return false;
  }
  if ((rc = avformat_write_header(s->fmt, nullptr)) < 0) {
    *error = "cannot write the movie header: " + avText(rc);
    s_ = std::move(s);
    abandon();
    return false;
  }
  s->headerWritten = true;
  s_ = std::move(s);
  return true;
}

bool MovieWriter::addFrame(const PixelBuffer& frame, std::string* error) {
  if (!s_) {
    *error = "the movie is not open";
    return false;
  }
  if (frame.width != s_->ctx->width || frame.height != s_->ctx->height) {
    *error = "the frame does not have the movie's size";
    return false;
  }
  // The encoder's threads may still hold the last frame's pixels: the new
  // frame gets pixels of its own rather than a copy of those.
  int rc = 0;
  if (!av_frame_is_writable(s_->frame)) rc = s_->newBuffer();
  if (rc < 0) {
    *error = "out of memory: " + avText(rc);
    return false;
  }
  // The encoder wants 16-bit samples big-endian, or 8-bit ones; the samples
  // (frameToSamples') are 8-bit for 8 bpc frames and go straight into the
  // encoder's frame when it takes those.
  const bool wide = deep_;
  const int bits = frame.type == AEGP_WorldType_8 ? 8 : 16;
  const int perPixel = channels_ == Channels::RGB ? 3 : (channels_ == Channels::RGBA ? 4 : 1);
  const size_t rb = size_t(frame.width) * size_t(perPixel) * size_t(bits / 8);
  if (wide || bits != 8) s_->row.resize(rb);
  for (A_long y = 0; y < frame.height; ++y) {
    uint8_t* dst = s_->frame->data[0] + size_t(s_->frame->linesize[0]) * size_t(y);
    if (!wide && bits == 8) {
      frameRowToSamples(frame, y, channels_, dst);
      continue;
    }
    const uint8_t* src = s_->row.data();
    frameRowToSamples(frame, y, channels_, s_->row.data());
    if (wide && bits == 16) {
      for (size_t i = 0; i + 1 < rb; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
      }
    } else if (wide) {
      for (size_t i = 0; i < rb; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
    } else {
      for (size_t i = 0; i + 1 < rb; i += 2) dst[i / 2] = src[i + 1];
    }
  }
  s_->frame->pts = frames_;
  if ((rc = avcodec_send_frame(s_->ctx, s_->frame)) < 0) {
    *error = "encoding failed: " + avText(rc);
    return false;
  }
  if (!s_->drain(error)) return false;
  ++frames_;
  return true;
}

bool MovieWriter::close(std::string* error) {
  if (!s_) {
    *error = "the movie is not open";
    return false;
  }
  int rc = avcodec_send_frame(s_->ctx, nullptr);
  bool ok = rc >= 0 && s_->drain(error);
  if (ok && (rc = av_write_trailer(s_->fmt)) < 0) {
    *error = "cannot finish the movie: " + avText(rc);
    ok = false;
  }
  if (ok && s_->fmt->pb && (rc = avio_closep(&s_->fmt->pb)) < 0) {
    *error = "cannot close the movie: " + avText(rc);
    ok = false;
  }
  s_.reset();
  if (!ok && removesFile_) unlink(path_.c_str());
  return ok;
}

void MovieWriter::abandon() {
  if (!s_) return;
  s_.reset();
  if (removesFile_) unlink(path_.c_str());
}

// ---- Reader ---------------------------------------------------------------------

struct MovieReader::State {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int streamIndex = -1;
  bool flushed = false;
  std::vector<uint16_t> rgba;  // the frame decoded last, RGBA 16-bit host order

  ~State() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
};

MovieReader::MovieReader() = default;
MovieReader::~MovieReader() = default;

bool MovieReader::open(const std::string& path, std::string* error) {
  quietLibraries();
  s_.reset(new State);
  current_ = -1;
  int rc = avformat_open_input(&s_->fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = path + ": " + avText(rc);
    s_.reset();
    return false;
  }
  if ((rc = avformat_find_stream_info(s_->fmt, nullptr)) < 0) {
    *error = path + ": " + avText(rc);
    s_.reset();
    return false;
  }
  const AVCodec* codec = nullptr;
  s_->streamIndex = av_find_best_stream(s_->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s_->streamIndex < 0 || !codec) {
    *error = path + ": no video stream";
    s_.reset();
    return false;
  }
  AVStream* st = s_->fmt->streams[s_->streamIndex];
  s_->ctx = avcodec_alloc_context3(codec);
  s_->frame = av_frame_alloc();
  s_->packet = av_packet_alloc();
  if (!s_->ctx || !s_->frame || !s_->packet || avcodec_parameters_to_context(s_->ctx, st->codecpar) < 0 ||
      avcodec_open2(s_->ctx, codec, nullptr) < 0) {
    *error = path + ": cannot decode the video";
    s_.reset();
    return false;
  }
  width_ = s_->ctx->width;
  height_ = s_->ctx->height;
  if (width_ < 1 || height_ < 1 || width_ > 30000 || height_ > 30000) {
    *error = path + ": unsupported frame size";
    s_.reset();
    return false;
  }
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  frameDuration_ = {A_long(rate.den), A_u_long(rate.num)};
  frames_ = long(st->nb_frames);
  if (frames_ <= 0 && st->duration > 0) {
    frames_ = long(av_rescale_q(st->duration, st->time_base, AVRational{rate.den, rate.num}));
  }
  if (frames_ <= 0) frames_ = 1;
  return true;
}

bool MovieReader::rewind(std::string* error) {
  int rc = av_seek_frame(s_->fmt, s_->streamIndex, 0, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) {
    *error = "cannot seek: " + avText(rc);
    return false;
  }
  avcodec_flush_buffers(s_->ctx);
  s_->flushed = false;
  current_ = -1;
  return true;
}

bool MovieReader::decodeNext(std::string* error) {
  for (;;) {
    int rc = avcodec_receive_frame(s_->ctx, s_->frame);
    if (rc == 0) break;
    if (rc == AVERROR_EOF) {
      *error = "the movie ended";
      return false;
    }
    if (rc != AVERROR(EAGAIN)) {
      *error = "decoding failed: " + avText(rc);
      return false;
    }
    if (s_->flushed) {
      *error = "the movie ended";
      return false;
    }
    rc = av_read_frame(s_->fmt, s_->packet);
    if (rc < 0) {
      avcodec_send_packet(s_->ctx, nullptr);
      s_->flushed = true;
      continue;
    }
    if (s_->packet->stream_index == s_->streamIndex) avcodec_send_packet(s_->ctx, s_->packet);
    av_packet_unref(s_->packet);
  }
  AVFrame* f = s_->frame;
  // Samples of 8 bits stay 8 bits (a 16-bit conversion would not scale
  // 255 to 65535 exactly); deeper ones become 16 bits.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  const bool deep = desc && desc->comp[0].depth > 8;
  s_->sws = sws_getCachedContext(s_->sws, f->width, f->height, AVPixelFormat(f->format), width_, height_,
                                 deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!s_->sws) {
    av_frame_unref(f);
    *error = "cannot convert the movie's pixels";
    return false;
  }
  const size_t count = size_t(width_) * size_t(height_) * 4;
  s_->rgba.assign(count, 0);
  std::vector<uint8_t> narrow(deep ? 0 : count);
  uint8_t* dst[4] = {deep ? reinterpret_cast<uint8_t*>(s_->rgba.data()) : narrow.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {int(width_) * (deep ? 8 : 4), 0, 0, 0};
  sws_scale(s_->sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  if (!deep) {
    for (size_t i = 0; i < count; ++i) s_->rgba[i] = uint16_t(narrow[i] * 257);
  }
  av_frame_unref(f);
  ++current_;
  return true;
}

bool MovieReader::frame(long n, Image* out, std::string* error) {
  if (!s_) {
    *error = "the movie is not open";
    return false;
  }
  if (n < 0) n = 0;
  if (n >= frames_) n = frames_ - 1;
  if (n < current_ && !rewind(error)) return false;
  while (current_ < n) {
    std::string why;
    if (!decodeNext(&why)) {
      if (current_ < 0) {
        *error = why;
        return false;
      }
      break;  // fewer frames than announced: the last one stands
    }
  }
  out->reset(width_, height_);
  for (size_t i = 0, count = size_t(width_) * size_t(height_); i < count; ++i) {
    const uint16_t* p = &s_->rgba[i * 4];
    float a = float(p[3]) / 65535.0f;
    float* d = &out->px[i * 4];
    d[0] = a;
    for (int c = 0; c < 3; ++c) d[c + 1] = float(p[c]) / 65535.0f * a;
  }
  return true;
}

bool probeMovie(const std::string& path, A_long* width, A_long* height, long* frames, A_Time* frameDuration) {
  MovieReader r;
  std::string error;
  if (!r.open(path, &error)) return false;
  *width = r.width();
  *height = r.height();
  *frames = r.frameCount();
  *frameDuration = r.frameDuration();
  return true;
}

}  // namespace comphost
