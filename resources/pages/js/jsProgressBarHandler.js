// The artist page's familiarity and hotness bars: a box image with a bar image inside it, filled
// to a value from 0 to 100, and the value written after it.
function ProgressBar(element, value, options) {
    options = options || {};
    var percent = Math.max(0, Math.min(100, Number(value) || 0));
    var box = document.createElement('span');
    box.style.display = 'inline-block';
    box.style.position = 'relative';
    box.style.width = '120px';
    box.style.height = '12px';
    box.style.verticalAlign = 'middle';
    box.style.background = "url('" + (options.boxImage || 'percentImage.png') + "') no-repeat";
    var bar = document.createElement('span');
    bar.style.position = 'absolute';
    bar.style.left = '0';
    bar.style.top = '0';
    bar.style.height = '12px';
    bar.style.width = '0';
    bar.style.background = "url('" + (options.barImage || '') + "') no-repeat";
    box.appendChild(bar);
    var label = document.createElement('span');
    label.style.marginLeft = '6px';
    element.innerHTML = '';
    element.appendChild(box);
    element.appendChild(label);

    var show = function (shown) {
        bar.style.width = (120 * shown / 100) + 'px';
        label.textContent = Math.round(shown) + '%';
    };
    if (!options.animate) {
        show(percent);
        return;
    }
    var shown = 0;
    var timer = window.setInterval(function () {
        shown = Math.min(percent, shown + 2);
        show(shown);
        if (shown >= percent)
            window.clearInterval(timer);
    }, 20);
    show(0);
}
