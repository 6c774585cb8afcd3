/*
 * Turns a chunk's columns into the form they are written in. Non-empty columns are gathered, put
 * in order and, if asked, deflated in place, each marked by a bit in its spec. The metadata must
 * be written before the data, because writing the data empties each column and its size would then
 * read as 0.
 */
#include "db/crdt/columns.h"

#include <zlib.h>

#include <algorithm>

namespace lingrove::db::crdt {

void add_column(std::vector<Column>& columns, std::uint32_t spec, Bytes data) {
  if (!data.empty()) columns.push_back(Column{spec, std::move(data)});
}

bool deflate_raw_parts(std::size_t count, const std::function<ByteView(std::size_t)>& part,
                       const std::function<void(std::size_t)>& release, Bytes& out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Written out a buffer at a time: room for the bound (about the input's size) would be zeroed
  // whole, while the output is a fraction of it. The stream is the same however its input is cut
  // and its room comes.
  out.clear();
  std::uint8_t buffer[1 << 16];
  const auto run = [&](int flush) {
    int rc = Z_OK;
    // Without a flush, a buffer left partly empty means the input is used up; with Z_FINISH the
    // loop goes on until Z_STREAM_END or an error.
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof(buffer);
      rc = deflate(&stream, flush);
      out.insert(out.end(), buffer, buffer + (sizeof(buffer) - stream.avail_out));
    } while (rc == Z_OK && (flush == Z_FINISH || stream.avail_out == 0));
    return rc;
  };
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) {
    const ByteView in = part(i);
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    const int rc = run(Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible: an empty part, or one more call after the
    // output exactly filled the buffer.
    ok = (rc == Z_OK || rc == Z_BUF_ERROR) && stream.avail_in == 0;
    if (ok) release(i);
  }
  ok = ok && run(Z_FINISH) == Z_STREAM_END;
  deflateEnd(&stream);
  return ok;
}

bool deflate_raw(ByteView in, Bytes& out) {
  return deflate_raw_parts(1, [&](std::size_t) { return in; }, [](std::size_t) {}, out);
}

void deflate_column(Column& c) {
  if ((c.spec & col::kDeflateBit) != 0 || c.data.size() < kDeflateMinSize) return;
  Bytes deflated;
  // On failure the column stays raw with its bit clear, which is still a valid column.
  if (deflate_raw(c.data, deflated)) {
    c.data = std::move(deflated);
    c.spec |= col::kDeflateBit;
  }
}

void prepare_columns(std::vector<Column>& columns, bool compress) {
  // The deflate bit is masked out: a deflated spec 1 reads as 9, yet must stay before spec 2.
  std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
    return (a.spec & ~col::kDeflateBit) < (b.spec & ~col::kDeflateBit);
  });
  if (compress) {
    run_columns(
        columns.size(),
        [&](std::size_t i) {
          return (columns[i].spec & col::kDeflateBit) == 0 && columns[i].data.size() >= kThreadedColumnSize;
        },
        [&](std::size_t i) { deflate_column(columns[i]); });
  }
}

void write_column_metadata(Bytes& out, const std::vector<Column>& columns) {
  append_uleb(out, columns.size());
  for (const Column& c : columns) {
    append_uleb(out, c.spec);
    append_uleb(out, c.data.size());
  }
}

void write_column_data(Bytes& out, std::vector<Column>& columns) {
  for (Column& c : columns) {
    out.insert(out.end(), c.data.begin(), c.data.end());
    // Swapping with an empty vector gives the memory back, which clear() would keep as capacity.
    Bytes().swap(c.data);
  }
}

}  // namespace lingrove::db::crdt
