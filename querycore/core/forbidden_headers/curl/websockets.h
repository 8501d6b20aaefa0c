// Found in place of a libcurl, OpenSSL or zlib header: the core builds
// without them (see querycore/core/CMakeLists.txt).
#error "querycore/core includes a header of libcurl, OpenSSL or zlib"
