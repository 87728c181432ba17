# Builds the pkgdown websites of both packages into the folder given as the
# first argument, one folder per package, and checks that every style sheet,
# script and image that a page loads is a file of the site. The packages'
# _pkgdown.yml files turn off pkgdown's look-ups that need the network.
args <- commandArgs(trailingOnly = TRUE)
site <- normalizePath(args[[1]], mustWork = FALSE)
pkgs <- c("VortaniMap", "Vortani")
dir.create(site, showWarnings = FALSE, recursive = TRUE)

# pkgdown copies the scripts that its pages load into each site from a cache
# that it fills by downloading them. The cache is kept beside the sites and
# filled beforehand: the scripts come from their npm packages, each checked
# against the digest that pkgdown would check it against, and the table of
# contents from tools/site/toc.js (its package is not on npm).
Sys.setenv(R_USER_CACHE_DIR = file.path(site, ".cache"))
scripts <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
  dependency    version file                       npm                    digest
  headroom      0.11.0  headroom.min.js            headroom.js@0.11.0     sha256-AsUX4SJE1+yuDu5+mAVzJbuYNPHj/WroHuZ8Ir/CkE0=
  headroom      0.11.0  jQuery.headroom.min.js     headroom.js@0.11.0     sha256-ZX/yNShbjqsohH1k95liqY9Gd8uOiE1S4vZc+9KQ1K4=
  clipboard.js  2.0.11  clipboard.min.js           clipboard@2.0.11       sha512-7O5pXpc0oCRrxk8RUfDYFgn0nO1t+jLuIOQdOMRp4APB7uZ4vSjspzp5y6YDtDs4VzUSTbWzBFZ/LKJhnyFOKw==
  search        1.0.0   fuse.min.js                fuse.js@6.4.6          sha512-KnvCNMwWBGCfxdOtUpEtYgoM59HHgjHnsVGSxxgz7QH1DYeURk+am9p3J+gsOevfE29DV0V+/Dd52ykTKxN5fA==
  search        1.0.0   autocomplete.jquery.min.js autocomplete.js@0.38.0 sha512-GU9ayf+66Xx2TmpxqJpliWbT5PiGYxpaG8rfnBEk1LL8l1KGkRShhngwdXK1UgqhAzWpZHSiYPc09/NwDQIGyg==
  search        1.0.0   mark.min.js                mark.js@8.11.1         sha512-5CYOlHXGh6QpOFA/TeTylKLWfB3ftPsde7AnmhuitiTX4K5SqCLBeKro6sPS8ilsz1Q4NRx3v8Ko2IBiszzdww==
  bootstrap-toc 1.0.1   bootstrap-toc.min.js       -                      -
")
cache <- tools::R_user_dir("pkgdown", "cache")

digest_of <- function(path, algorithm) {
  hash <- switch(algorithm,
    sha256 = openssl::sha256(file(path)),
    sha512 = openssl::sha512(file(path))
  )
  paste0(algorithm, "-", openssl::base64_encode(hash))
}

from_npm <- function(spec, file, digest) {
  dir <- tempfile("npm-")
  dir.create(dir)
  status <- system2("npm", c("pack", "--silent", shQuote(spec)),
    stdout = TRUE, env = character()
  )
  tarball <- file.path(getwd(), utils::tail(status, 1))
  on.exit(unlink(tarball))
  inside <- file.path("package", "dist", file)
  utils::untar(tarball, files = inside, exdir = dir)
  path <- file.path(dir, inside)
  algorithm <- sub("-.*", "", digest)
  if (!file.exists(path) || digest_of(path, algorithm) != digest) {
    stop(sprintf("%s from %s is not the file pkgdown expects.", file, spec),
      call. = FALSE
    )
  }
  path
}

for (k in seq_len(nrow(scripts))) {
  s <- scripts[k, ]
  dir <- file.path(cache, s$dependency, s$version)
  target <- file.path(dir, s$file)
  if (file.exists(target)) next
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  from <- if (s$npm == "-") {
    file.path("tools", "site", "toc.js")
  } else {
    from_npm(s$npm, s$file, s$digest)
  }
  file.copy(from, target)
}

# The vignette's format (markdown, through litedown) would ask jsDelivr for
# the newest versions of the scripts it names; the pages keep them as named.
options(litedown.jsd_resolve = FALSE)

# Each site links the other's pages. downlit takes a URL per package: the
# folder's file:// URL here, which every page then has rewritten into a path
# relative to itself (below), so that the two sites work wherever they are
# moved together.
local_urls <- stats::setNames(paste0("file://", file.path(site, pkgs)), pkgs)
options(downlit.local_packages = local_urls)

for (pkg in pkgs) {
  unlink(file.path(site, pkg), recursive = TRUE)
  pkgdown::build_site(
    pkg,
    override = list(destination = file.path(site, pkg)),
    preview = FALSE, install = FALSE, new_process = FALSE
  )
}

# `page`'s way up to `site`: "..", "../..", ... ("." for a page in `site`).
path_up <- function(page) {
  inside <- substring(dirname(page), nchar(site) + 2)
  depth <- if (nzchar(inside)) length(strsplit(inside, "/")[[1]]) else 0
  if (depth == 0) "." else paste(rep("..", depth), collapse = "/")
}

# The longer URL first: Vortani's is the start of VortaniMap's.
by_length <- local_urls[order(-nchar(local_urls))]
pages <- list.files(site, "\\.html$", recursive = TRUE, full.names = TRUE)
for (page in pages) {
  html <- readLines(page, warn = FALSE)
  for (pkg in names(by_length)) {
    html <- gsub(by_length[[pkg]], file.path(path_up(page), pkg), html,
      fixed = TRUE
    )
  }
  writeLines(html, page)
}

# The assets that a page loads, as written in it.
assets <- function(page) {
  html <- xml2::read_html(page)
  nodes <- xml2::xml_find_all(
    html, "//link[@rel='stylesheet' or @rel='icon']|//script[@src]|//img[@src]"
  )
  c(xml2::xml_attr(nodes, "href"), xml2::xml_attr(nodes, "src"))
}

problems <- character()
for (page in pages) {
  for (asset in stats::na.omit(assets(page))) {
    remote <- grepl("^([a-z]+:)?//", asset)
    file <- file.path(dirname(page), sub("[?#].*", "", asset))
    if (remote || !file.exists(file)) {
      problems <- c(problems, sprintf("%s: %s", page, asset))
    }
  }
}
if (length(problems) > 0) {
  stop(
    "Pages load assets that are not files of the site:\n",
    paste(problems, collapse = "\n"),
    call. = FALSE
  )
}
cat(sprintf(
  "Built %d pages into %s; every asset they load is a file of the site.\n",
  length(pages), site
))
