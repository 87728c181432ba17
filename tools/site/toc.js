// The "On this page" list of a pkgdown page, for building the site without
// the network: pkgdown.js calls Toc.init({$nav, $scope}), the interface of
// the bootstrap-toc script that pkgdown would otherwise download. It lists
// the headings of the top level in $scope (the first level with more than one
// heading) and, under each, those of the next level, skipping headings marked
// data-toc-skip, as nav links in the markup that pkgdown's styles expect.
(function ($) {
  "use strict";

  function navList() {
    return $('<nav class="nav nav-pills flex-column"></nav>');
  }

  function link(heading) {
    var $heading = $(heading);
    if (!heading.id) {
      heading.id = $heading.text().trim().toLowerCase()
        .replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
    }
    return $('<a class="nav-link"></a>')
      .attr("href", "#" + heading.id)
      .text($heading.data("toc-text") || $heading.text());
  }

  window.Toc = {
    init: function (opts) {
      var $headings = opts.$scope.filter(":not([data-toc-skip])");
      if (opts.$nav.length === 0 || $headings.length === 0) return;
      var level = function (el) { return parseInt(el.tagName.charAt(1), 10); };
      var top = 6;
      for (var k = 6; k >= 1; k--) {
        if ($headings.filter("h" + k).length > 1) top = k;
      }
      var $top = navList();
      var $inner = null;
      $headings.each(function (i, heading) {
        if (level(heading) === top) {
          $top.append(link(heading));
          $inner = null;
        } else if (level(heading) === top + 1 && $top.children().length > 0) {
          if ($inner === null) {
            $inner = navList();
            $top.append($inner);
          }
          $inner.append(link(heading));
        }
      });
      opts.$nav.attr("data-toggle", "toc").append($top);
    }
  };
})(jQuery);
