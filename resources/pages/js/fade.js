// The page menu's buttons: each bright image (class "gradualfader") lies over its dull
// background and fades in while the mouse is over it, and out again after.
var gradualFader = {
    step: 0.1,
    interval: 30,

    init: function () {
        var images = document.getElementsByTagName('img');
        for (var i = 0; i < images.length; i++) {
            if ((' ' + images[i].className + ' ').indexOf(' gradualfader ') < 0)
                continue;
            gradualFader.prepare(images[i]);
        }
    },

    prepare: function (image) {
        image.style.opacity = 0;
        image.fadeTarget = 0;
        image.addEventListener('mouseover', function () { gradualFader.fadeTo(image, 1); });
        image.addEventListener('mouseout', function () { gradualFader.fadeTo(image, 0); });
    },

    fadeTo: function (image, target) {
        image.fadeTarget = target;
        if (image.fadeTimer)
            return;
        image.fadeTimer = window.setInterval(function () {
            var opacity = parseFloat(image.style.opacity) || 0;
            var next = opacity < image.fadeTarget ? Math.min(opacity + gradualFader.step, image.fadeTarget)
                                                  : Math.max(opacity - gradualFader.step, image.fadeTarget);
            image.style.opacity = next;
            if (next === image.fadeTarget) {
                window.clearInterval(image.fadeTimer);
                image.fadeTimer = null;
            }
        }, gradualFader.interval);
    }
};
