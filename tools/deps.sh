#!/bin/sh
# Installs what building and testing need and is missing: Debian packages
# through apt-get, R packages through the configured R repository.
set -e
need_deb=""
command -v cmake >/dev/null 2>&1 || need_deb="$need_deb cmake"
command -v g++ >/dev/null 2>&1 || need_deb="$need_deb g++"
[ -f /usr/include/gtest/gtest.h ] || need_deb="$need_deb libgtest-dev"
command -v R >/dev/null 2>&1 || need_deb="$need_deb r-base-dev"
if [ -n "$need_deb" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need_deb
fi
Rscript -e '
pkgs <- c("Rcpp", "RcppThread", "testthat", strsplit(Sys.getenv("LUMORA_EXTRA_PKGS"), " ")[[1]])
pkgs <- pkgs[nzchar(pkgs)]
miss <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(miss)) install.packages(miss, quiet = TRUE)
miss <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(miss)) stop("could not install: ", paste(miss, collapse = ", "))
'
