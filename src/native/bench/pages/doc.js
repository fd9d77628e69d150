// The page's own script, as a documentation theme has one: a table of contents built from the headings, a copy
// button on each code block, the section in view marked in the contents, and a filter over the side bar's links.
(function () {
  "use strict";

  function buildContents() {
    var toc = document.querySelector("nav.toc");
    if (!toc) return;
    var list = document.createElement("ol");
    document.querySelectorAll("main.content section > h2").forEach(function (heading) {
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.href = "#" + heading.parentElement.id;
      link.textContent = heading.firstChild.textContent;
      item.appendChild(link);
      var subs = heading.parentElement.querySelectorAll("h3");
      if (subs.length) {
        var inner = document.createElement("ul");
        subs.forEach(function (sub) {
          var subItem = document.createElement("li");
          var subLink = document.createElement("a");
          subLink.href = "#" + sub.id;
          subLink.textContent = sub.textContent;
          subItem.appendChild(subLink);
          inner.appendChild(subItem);
        });
        item.appendChild(inner);
      }
      list.appendChild(item);
    });
    var title = document.createElement("strong");
    title.textContent = "On this page";
    toc.appendChild(title);
    toc.appendChild(list);
  }

  function copyButtons() {
    document.querySelectorAll(".code").forEach(function (block) {
      var button = block.querySelector("button.copy");
      var code = block.querySelector("pre code");
      if (!button || !code) return;
      button.addEventListener("click", function () {
        var text = code.textContent;
        var done = function () {
          button.classList.add("done");
          button.textContent = "Copied";
          setTimeout(function () { button.classList.remove("done"); button.textContent = "Copy"; }, 1500);
        };
        if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).then(done, done);
        else done();
      });
    });
  }

  function markSectionInView() {
    var links = {};
    document.querySelectorAll("nav.toc a").forEach(function (link) { links[link.getAttribute("href").slice(1)] = link; });
    if (!("IntersectionObserver" in window)) return;
    var current = null;
    var observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        var link = links[entry.target.id];
        if (!link || link === current) return;
        if (current) current.removeAttribute("aria-current");
        link.setAttribute("aria-current", "true");
        current = link;
      });
    }, { rootMargin: "0px 0px -70% 0px" });
    document.querySelectorAll("main.content section").forEach(function (section) { observer.observe(section); });
  }

  function sidebarFilter() {
    var field = document.querySelector(".banner input[type=search]");
    var items = Array.prototype.slice.call(document.querySelectorAll(".sidebar li"));
    if (!field) return;
    var words = items.map(function (item) { return item.textContent.toLowerCase(); });
    field.addEventListener("input", function () {
      var wanted = field.value.trim().toLowerCase();
      items.forEach(function (item, index) {
        item.hidden = wanted !== "" && words[index].indexOf(wanted) < 0;
      });
    });
  }

  function externalLinks() {
    document.querySelectorAll("main.content a[href^='http']").forEach(function (link) {
      if (link.host !== location.host) { link.rel = "noopener"; link.target = "_blank"; }
    });
  }

  function start() {
    buildContents();
    copyButtons();
    markSectionInView();
    sidebarFilter();
    externalLinks();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
