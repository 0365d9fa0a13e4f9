// The images this runtime opens are made with zstd. libsquashfuse also asks
// for the LZO and LZ4 decoders; answering with a failure here keeps those
// libraries off the runtime's dependency list.
#include <stddef.h>

int lzo1x_decompress_safe(const unsigned char* src, size_t src_len, unsigned char* dst,
                          size_t* dst_len, void* wrkmem) {
  (void)src;
  (void)src_len;
  (void)dst;
  (void)dst_len;
  (void)wrkmem;
  return -1;
}

int LZ4_decompress_safe(const char* src, char* dst, int compressed_size, int dst_capacity) {
  (void)src;
  (void)dst;
  (void)compressed_size;
  (void)dst_capacity;
  return -1;
}
