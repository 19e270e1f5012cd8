// Only the libraries' precompiled header is built from this file.
