// The images page: a link with rel "thumbnail" opens its image enlarged in a box over the page
// instead of leaving it; a click on the box closes it again.
var thumbnailViewer = {
    box: null,
    image: null,
    loading: null,

    build: function () {
        var box = document.createElement('div');
        box.id = 'thumbBox';
        var image = document.createElement('div');
        image.id = 'thumbImage';
        var footer = document.createElement('div');
        footer.className = 'footerbar';
        footer.textContent = 'CLOSE X';
        box.appendChild(image);
        box.appendChild(footer);
        var loading = document.createElement('div');
        loading.id = 'thumbLoading';
        loading.textContent = 'Loading image...';
        document.body.appendChild(box);
        document.body.appendChild(loading);
        box.addEventListener('click', thumbnailViewer.close);
        thumbnailViewer.box = box;
        thumbnailViewer.image = image;
        thumbnailViewer.loading = loading;
    },

    centre: function (element) {
        var left = window.pageXOffset + (window.innerWidth - element.offsetWidth) / 2;
        var top = window.pageYOffset + (window.innerHeight - element.offsetHeight) / 2;
        element.style.left = Math.max(0, left) + 'px';
        element.style.top = Math.max(0, top) + 'px';
    },

    open: function (address) {
        var viewer = thumbnailViewer;
        viewer.close();
        viewer.centre(viewer.loading);
        viewer.loading.style.visibility = 'visible';
        var picture = new Image();
        picture.onload = function () {
            viewer.loading.style.visibility = 'hidden';
            var scale = Math.min(1, (window.innerWidth - 60) / picture.width, (window.innerHeight - 80) / picture.height);
            picture.style.width = Math.round(picture.width * scale) + 'px';
            picture.style.height = Math.round(picture.height * scale) + 'px';
            viewer.image.innerHTML = '';
            viewer.image.appendChild(picture);
            viewer.centre(viewer.box);
            viewer.box.style.visibility = 'visible';
        };
        picture.onerror = function () { viewer.loading.style.visibility = 'hidden'; };
        picture.src = address;
    },

    close: function () {
        if (thumbnailViewer.box)
            thumbnailViewer.box.style.visibility = 'hidden';
        if (thumbnailViewer.image)
            thumbnailViewer.image.innerHTML = '';
    },

    init: function () {
        thumbnailViewer.build();
        var links = document.getElementsByTagName('a');
        for (var i = 0; i < links.length; i++) {
            if (links[i].getAttribute('rel') !== 'thumbnail')
                continue;
            links[i].addEventListener('click', function (event) {
                event.preventDefault();
                thumbnailViewer.open(this.getAttribute('href'));
            });
        }
    }
};

window.addEventListener('load', thumbnailViewer.init);
