#include "MovieFiles.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <libdeflate.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/dict.h>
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

// The frames are PNG files made here: the samples of each row after a filter
// byte of 0 (no prediction), deflated by libdeflate at its fastest level in
// one IDAT chunk, between IHDR and IEND. Several frames are deflated at once
// on threads of the writer's own, one compressor each, and the packets go to
// the muxer in frame order; at most one frame per thread is in flight, and a
// new frame waits for the oldest while all are taken. The frames are lossless
// at every level; the fastest deflate costs a fraction of zlib's on rendered
// noise, and the encode is the one step of a movie that only one process can
// do, frame after frame.
struct MovieWriter::State {
  AVFormatContext* fmt = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  AVRational timeBase = {1, 25};  // of the frames' numbers
  A_long width = 0;
  A_long height = 0;
  uint8_t bitDepth = 8;
  uint8_t colourType = 0;
  size_t rowBytes = 0;     // PNG samples of one row, without the filter byte
  size_t rawBytes = 0;     // every row with its filter byte
  size_t packetBytes = 0;  // the largest PNG file a frame can make
  AVBufferPool* packets = nullptr;
  // One row of samples on its way into a frame of another sample layout.
  std::vector<uint8_t> row;
  bool headerWritten = false;

  struct Job {
    std::vector<uint8_t> rows;  // filter byte and samples, row after row
    AVBufferRef* png = nullptr;
    size_t size = 0;
    int64_t pts = 0;
    bool done = false;
    bool ok = false;
  };
  // The frames in flight, oldest at head; one slot per thread.
  std::vector<Job> jobs;
  size_t head = 0;
  size_t inFlight = 0;
  std::vector<libdeflate_compressor*> compressors;  // one per thread
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finished;
  std::deque<Job*> queue;
  bool stopping = false;

  ~State() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& t : workers) t.join();
    for (Job& j : jobs) av_buffer_unref(&j.png);
    for (libdeflate_compressor* c : compressors) libdeflate_free_compressor(c);
    av_buffer_pool_uninit(&packets);
    av_packet_free(&packet);
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }

  static void putChunk(uint8_t* at, const char type[4], const uint8_t* data, size_t size) {
    AV_WB32(at, uint32_t(size));
    memcpy(at + 4, type, 4);
    if (data && size) memmove(at + 8, data, size);
    uLong crc = crc32(0, at + 4, 4);
    // zlib's crc32 takes at most 4 GB a call; a chunk is below 2 GB.
    crc = crc32(crc, at + 8, uInt(size));
    AV_WB32(at + 8 + size, uint32_t(crc));
  }

  // The PNG file of a job's rows; false when memory runs out.
  bool encode(Job& job, libdeflate_compressor* compressor) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    job.png = av_buffer_pool_get(packets);
    if (!job.png) return false;
    uint8_t* out = job.png->data;
    memcpy(out, kSignature, 8);
    uint8_t ihdr[13];
    AV_WB32(ihdr, uint32_t(width));
    AV_WB32(ihdr + 4, uint32_t(height));
    ihdr[8] = bitDepth;
    ihdr[9] = colourType;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (every row here: none)
    ihdr[12] = 0;  // not interlaced
    putChunk(out + 8, "IHDR", ihdr, sizeof ihdr);
    uint8_t* idat = out + 8 + 25;
    const size_t room = packetBytes - (8 + 25 + 12 + 12);
    const size_t deflated = libdeflate_zlib_compress(compressor, job.rows.data(), rawBytes, idat + 8, room);
    if (deflated == 0) return false;  // never with the bound's room
    putChunk(idat, "IDAT", nullptr, deflated);
    putChunk(idat + 12 + deflated, "IEND", nullptr, 0);
    job.size = 8 + 25 + 12 + deflated + 12;
    memset(out + job.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
  }

  void worker(libdeflate_compressor* compressor) {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = queue.front();
        queue.pop_front();
      }
      const bool ok = encode(*job, compressor);
      {
        std::lock_guard<std::mutex> lock(mutex);
        job->ok = ok;
        job->done = true;
      }
      finished.notify_all();
    }
  }

  // Hands the oldest frame's PNG to the muxer, after waiting for it when
  // wait is set; false with *error when that fails. *wrote: whether it did.
  bool writeOldest(bool wait, bool* wrote, std::string* error) {
    *wrote = false;
    if (inFlight == 0) return true;
    Job& job = jobs[head];
    if (!workers.empty()) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!job.done && !wait) return true;
      finished.wait(lock, [&job] { return job.done; });
    }
    head = (head + 1) % jobs.size();
    --inFlight;
    job.done = false;
    if (!job.ok) {
      *error = "encoding failed: " + avText(AVERROR(ENOMEM));
      return false;
    }
    packet->buf = job.png;
    job.png = nullptr;
    packet->data = packet->buf->data;
    packet->size = int(job.size);
    packet->flags |= AV_PKT_FLAG_KEY;
    packet->pts = packet->dts = job.pts;
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    const int rc = av_interleaved_write_frame(fmt, packet);
    av_packet_unref(packet);
    if (rc < 0) {
      *error = "writing the movie failed: " + avText(rc);
      return false;
    }
    *wrote = true;
    return true;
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
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  if (!s->stream || !ctx || !s->packet) {
    avcodec_free_context(&ctx);
    *error = "out of memory";
    return false;
  }
  AVPixelFormat pf;
  int perPixel;
  switch (channels) {
    case Channels::RGB:
      pf = deep ? AV_PIX_FMT_RGB48BE : AV_PIX_FMT_RGB24;
      s->colourType = 2;
      perPixel = 3;
      break;
    case Channels::RGBA:
      pf = deep ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGBA;
      s->colourType = 6;
      perPixel = 4;
      break;
    default:
      pf = deep ? AV_PIX_FMT_GRAY16BE : AV_PIX_FMT_GRAY8;
      s->colourType = 0;
      perPixel = 1;
      break;
  }
  s->width = width;
  s->height = height;
  s->bitDepth = deep ? 16 : 8;
  s->rowBytes = size_t(width) * size_t(perPixel) * (deep ? 2 : 1);
  s->rawBytes = (s->rowBytes + 1) * size_t(height);
  int num = 0, den = 0;
  av_reduce(&num, &den, frameDuration.value, frameDuration.scale, INT32_MAX);
  s->timeBase = AVRational{num, den};
  // The stream is described by the library's PNG encoder, set up as for
  // encoding these frames (and not used further), so that the movie's
  // header is the one that encoder's movies have.
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = pf;
  ctx->time_base = s->timeBase;
  ctx->framerate = AVRational{den, num};
  ctx->thread_count = 1;
  s->stream->time_base = s->timeBase;
  s->stream->avg_frame_rate = ctx->framerate;
  if (s->fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ctx->compression_level = 1;
  if ((rc = avcodec_open2(ctx, codec, nullptr)) < 0 ||
      (rc = avcodec_parameters_from_context(s->stream->codecpar, ctx)) < 0) {
    avcodec_free_context(&ctx);
    *error = "cannot set up the encoder: " + avText(rc);
    return false;
  }
  avcodec_free_context(&ctx);
  // A frame's packet holds the whole PNG file: signature, IHDR, one IDAT
  // and IEND around the deflated rows.
  const size_t bound = s->rawBytes <= size_t(INT32_MAX) ? libdeflate_zlib_compress_bound(nullptr, s->rawBytes) : 0;
  s->packetBytes = 8 + 25 + 12 + bound + 12;
  if (bound == 0 || s->packetBytes + AV_INPUT_BUFFER_PADDING_SIZE > size_t(INT32_MAX)) {
    *error = "out of memory: " + avText(AVERROR(EINVAL));
    return false;
  }
  s->packets = av_buffer_pool_init(s->packetBytes + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
  // As many as the codec library would take: one per core, at most 64.
  const int threads = std::min(encoderThreads_ > 0 ? encoderThreads_ : av_cpu_count(), 64);
  try {
    s->jobs.resize(size_t(threads > 1 ? threads : 1));
    s->compressors.reserve(s->jobs.size());
    for (size_t i = 0; i < s->jobs.size(); ++i) {
      s->compressors.push_back(libdeflate_alloc_compressor(1));
      if (!s->compressors.back()) throw std::bad_alloc();
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory: " + avText(AVERROR(ENOMEM));
    return false;
  }
  if (!s->packets) {
    *error = "out of memory: " + avText(AVERROR(ENOMEM));
    return false;
  }
  // A file that holds something is emptied as it is opened. An empty one
  // (the render queue's staged file, made new) is opened as it stands:
  // ext4 writes the whole movie back to the disk when a file that was
  // truncated on opening is closed, which holds up the close of a large
  // movie by a good part of a second.
  struct stat existing;
  const bool holdsData = stat(path.c_str(), &existing) == 0 && existing.st_size > 0;
  AVDictionary* fileOptions = nullptr;
  if (!holdsData) av_dict_set(&fileOptions, "truncate", "0", 0);
  rc = avio_open2(&s->fmt->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &fileOptions);
  av_dict_free(&fileOptions);
  if (rc < 0) {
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
  if (threads > 1) {
    try {
      for (libdeflate_compressor* c : s->compressors) {
        State* state = s.get();
        s->workers.emplace_back([state, c] { state->worker(c); });
      }
    } catch (const std::exception&) {
      *error = "out of memory: " + avText(AVERROR(ENOMEM));
      s_ = std::move(s);
      abandon();
      return false;
    }
  }
  s_ = std::move(s);
  return true;
}

bool MovieWriter::addFrame(const PixelBuffer& frame, std::string* error) {
  if (!s_) {
    *error = "the movie is not open";
    return false;
  }
  State& s = *s_;
  if (frame.width != s.width || frame.height != s.height) {
    *error = "the frame does not have the movie's size";
    return false;
  }
  // The frames deflated by now go to the muxer; with every slot taken the
  // new frame waits for the oldest.
  bool wrote = true;
  while (wrote && s.inFlight > 0)
    if (!s.writeOldest(s.inFlight == s.jobs.size(), &wrote, error)) return false;
  State::Job& job = s.jobs[(s.head + s.inFlight) % s.jobs.size()];
  // PNG samples are 16-bit big-endian, or 8-bit; the samples
  // (frameToSamples') are 8-bit for 8 bpc frames and go straight into the
  // rows when the movie takes those.
  const bool wide = deep_;
  const int bits = frame.type == AEGP_WorldType_8 ? 8 : 16;
  const int perPixel = channels_ == Channels::RGB ? 3 : (channels_ == Channels::RGBA ? 4 : 1);
  const size_t rb = size_t(frame.width) * size_t(perPixel) * size_t(bits / 8);
  try {
    job.rows.resize(s.rawBytes);
    if (wide || bits != 8) s.row.resize(rb);
  } catch (const std::bad_alloc&) {
    *error = "out of memory: " + avText(AVERROR(ENOMEM));
    return false;
  }
  for (A_long y = 0; y < frame.height; ++y) {
    uint8_t* dst = job.rows.data() + (s.rowBytes + 1) * size_t(y);
    *dst++ = 0;  // filter: none
    if (!wide && bits == 8) {
      frameRowToSamples(frame, y, channels_, dst);
      continue;
    }
    const uint8_t* src = s.row.data();
    frameRowToSamples(frame, y, channels_, s.row.data());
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
  job.pts = frames_;
  job.done = false;
  job.ok = false;
  ++s.inFlight;
  if (s.workers.empty()) {
    job.ok = s.encode(job, s.compressors[0]);
    job.done = true;
    if (!s.writeOldest(true, &wrote, error)) return false;
  } else {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.queue.push_back(&job);
    }
    s.work.notify_one();
  }
  ++frames_;
  return true;
}

bool MovieWriter::close(std::string* error) {
  if (!s_) {
    *error = "the movie is not open";
    return false;
  }
  bool ok = true, wrote = false;
  while (ok && s_->inFlight > 0) ok = s_->writeOldest(true, &wrote, error);
  int rc = 0;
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
