#!/bin/sh
# Installs what building, testing and checking need and is missing: Debian
# packages through apt-get (R packages as Debian's r-cran-* binaries where
# they exist), other R packages through the configured R repository. Quick
# and silent when everything is there.
#
# Required: Rcpp, testthat. Suggested (examples, tests and the
# vignette, spectral surrogates on large lattices): Ckmeans.1d.dp, knitr,
# rmarkdown, spdep, spData, sf, terra, future, future.apply, progressr, infotheo, igraph,
# Matrix, RSpectra. A suggested package that cannot be installed is reported
# and skipped; its tests are skipped too. sf and terra come only from apt: built from source they need GDAL,
# GEOS and PROJ and take long; igraph too (its source build takes many minutes).
set -e
REQUIRED="Rcpp testthat"
SUGGESTED="Ckmeans.1d.dp knitr rmarkdown spdep spData sf terra future future.apply progressr infotheo igraph Matrix RSpectra"
BINARY_ONLY="sf terra igraph"

SUDO=""
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && SUDO="sudo"
can_apt() {
  command -v apt-get >/dev/null 2>&1 && { [ "$(id -u)" -eq 0 ] || [ -n "$SUDO" ]; }
}
apt_updated=""
apt_install() {
  [ -n "$apt_updated" ] || { $SUDO apt-get update -qq >/dev/null 2>&1 || true; apt_updated=1; }
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@" \
    >/dev/null 2>&1
}

need_deb=""
command -v cmake >/dev/null 2>&1 || need_deb="$need_deb cmake"
command -v g++ >/dev/null 2>&1 || need_deb="$need_deb g++"
[ -f /usr/include/gtest/gtest.h ] || need_deb="$need_deb libgtest-dev"
command -v R >/dev/null 2>&1 || need_deb="$need_deb r-base-dev"
# R CMD check --as-cran warns without qpdf once a package has built documents
command -v qpdf >/dev/null 2>&1 || need_deb="$need_deb qpdf"
if [ -n "$need_deb" ]; then
  echo "deps: installing$need_deb with apt-get"
  can_apt || { echo "deps: cannot run apt-get; please install$need_deb" >&2; exit 1; }
  apt_install $need_deb
fi

# R packages not installed yet, out of the given names.
missing_r() {
  Rscript -e 'p <- commandArgs(TRUE); cat(p[!nzchar(vapply(p, function(x) system.file(package = x), ""))])' "$@"
}

# pandoc renders the vignette; without it the vignette is not built
if ! command -v pandoc >/dev/null 2>&1 && can_apt; then
  echo "deps: installing pandoc with apt-get"
  apt_install pandoc || echo "deps: apt-get could not install pandoc" >&2
fi

want="$REQUIRED $SUGGESTED $LUMORA_EXTRA_PKGS"
miss=$(missing_r $want)
[ -z "$miss" ] && exit 0

# Debian binaries first: r-cran-<name in lower case>, plus pandoc for
# rmarkdown. Only for Debian's own R: for another R they would pull in a
# second one.
if can_apt && dpkg -s r-base-core >/dev/null 2>&1; then
  debs=""
  for p in $miss; do
    d="r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
    apt-cache show "$d" >/dev/null 2>&1 && debs="$debs $d"
  done
  if [ -n "$debs" ]; then
    echo "deps: installing$debs with apt-get (binary packages, a minute or two)"
    apt_install $debs || echo "deps: apt-get could not install all of$debs" >&2
  fi
  miss=$(missing_r $miss)
fi

# The rest from the R repository, except those only taken as binaries.
src=""
for p in $miss; do
  case " $BINARY_ONLY " in *" $p "*) ;; *) src="$src $p" ;; esac
done
if [ -n "$src" ]; then
  echo "deps: installing$src from the R repository"
  Rscript -e 'install.packages(commandArgs(TRUE), quiet = TRUE)' $src >/dev/null 2>&1 || true
fi

miss=$(missing_r $want)
bad=""
for p in $miss; do
  case " $REQUIRED " in *" $p "*) bad="$bad $p" ;; esac
done
[ -z "$bad" ] || { echo "deps: could not install required R packages:$bad" >&2; exit 1; }
[ -z "$miss" ] || echo "deps: optional packages not installed:$miss (their tests and examples are skipped)"
