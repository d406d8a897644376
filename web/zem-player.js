// <zem-player src="clip.zem" switches="/l" style="width: 640px; height: 480px">
// plays a ZEM file on any page, as an image would show: an iframe of this
// script's index.html with the picture alone (embed=1). src is taken
// relative to the embedding page. The element takes the keyboard focus as a
// control does (a click, Tab, focus()) and hands it to the player inside;
// with the `autofocus` attribute it takes it as soon as the player is loaded.
'use strict';

(function () {
  const page = new URL('index.html', document.currentScript.src);

  class ZemPlayer extends HTMLElement {
    static get observedAttributes() {
      return ['src', 'switches'];
    }

    constructor() {
      super();
      this.addEventListener('focus', () => {
        const frame = this.querySelector('iframe');
        if (frame) frame.focus();
      });
    }

    connectedCallback() {
      if (!this.style.display) this.style.display = 'inline-block';
      if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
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
        frame.tabIndex = -1;  // one stop in the tab order: the element
        frame.style.cssText = 'border: 0; width: 100%; height: 100%; display: block';
        // Unless the person is busy with another control of the page.
        frame.addEventListener('load', () => {
          const busy = document.activeElement && document.activeElement !== document.body &&
                       document.activeElement !== this && document.activeElement !== frame;
          if (this.hasAttribute('autofocus') && !busy) frame.focus();
        });
        this.appendChild(frame);
      }
      if (frame.src !== url.href) frame.src = url.href;
    }
  }

  customElements.define('zem-player', ZemPlayer);
})();
