// <zem-player src="clip.zem" switches="/l" style="width: 640px; height: 480px">
// plays a ZEM file on any page, as an image would show: an iframe of this
// script's index.html with the picture alone (embed=1). src is taken
// relative to the embedding page; the keys reach the player once the
// picture has been clicked.
'use strict';

(function () {
  const page = new URL('index.html', document.currentScript.src);

  class ZemPlayer extends HTMLElement {
    static get observedAttributes() {
      return ['src', 'switches'];
    }

    connectedCallback() {
      if (!this.style.display) this.style.display = 'inline-block';
      this.show();
    }

    attributeChangedCallback() {
      if (this.isConnected) this.show();
    }

    show() {
      const src = this.getAttribute('src');
      if (!src) return;
      const url = new URL(page);
      url.searchParams.set('embed', '1');
      url.searchParams.set('file', new URL(src, document.baseURI).href);
      url.searchParams.set('switches', this.getAttribute('switches') || '');
      let frame = this.querySelector('iframe');
      if (!frame) {
        frame = document.createElement('iframe');
        frame.title = 'ZemView: ' + src;
        frame.allow = 'fullscreen';
        frame.style.cssText = 'border: 0; width: 100%; height: 100%; display: block';
        this.appendChild(frame);
      }
      if (frame.src !== url.href) frame.src = url.href;
    }
  }

  customElements.define('zem-player', ZemPlayer);
})();
