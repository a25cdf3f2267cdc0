<?xml version="1.0" encoding="UTF-8"?>
<!-- The demo supplier's own invoice layout, embedded in each of the stand-in's invoices as an issuer
     embeds its stylesheet: a header with both parties, the lines, the taxes, the totals and the notes. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:inv="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
    xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
    xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"
    exclude-result-prefixes="inv cac cbc">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

  <xsl:template match="/inv:Invoice">
    <html lang="tr">
      <head>
        <meta charset="UTF-8"/>
        <title>e-Fatura <xsl:value-of select="cbc:ID"/></title>
        <style>
          body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 9.5pt; margin: 28px 36px; color: #1b1b1b; }
          .ust { display: flex; justify-content: space-between; border-bottom: 3px solid #1f4e79; padding-bottom: 10px; }
          .satici .unvan { font-size: 13pt; font-weight: bold; color: #1f4e79; }
          .rozet { text-align: center; }
          .rozet .efatura { font-size: 18pt; font-weight: bold; color: #1f4e79; letter-spacing: 1px; }
          .orta { display: flex; justify-content: space-between; margin: 16px 0; }
          .alici { border: 1px solid #9db3cc; padding: 8px 12px; width: 48%; }
          .alici h3, .bilgiler h3 { margin: 0 0 4px; font-size: 10pt; color: #1f4e79; }
          .bilgiler table td { padding: 2px 8px; border: none; }
          table { border-collapse: collapse; width: 100%; }
          table.kalem th { background: #1f4e79; color: white; padding: 5px; font-weight: normal; }
          table.kalem td { border-bottom: 1px solid #cfd8e3; padding: 5px; }
          .sag { text-align: right; white-space: nowrap; }
          .alt { display: flex; justify-content: space-between; margin-top: 14px; }
          .notlar { width: 55%; font-size: 9pt; }
          table.toplam { width: 40%; }
          table.toplam td { padding: 3px 6px; border-bottom: 1px solid #cfd8e3; }
          table.toplam tr.odenecek td { font-weight: bold; background: #e8eef5; }
        </style>
      </head>
      <body>
        <div class="ust">
          <div class="satici">
            <xsl:apply-templates select="cac:AccountingSupplierParty/cac:Party"/>
          </div>
          <div class="rozet">
            <div class="efatura">e-FATURA</div>
            <div><xsl:value-of select="cbc:ProfileID"/> / <xsl:value-of select="cbc:InvoiceTypeCode"/></div>
          </div>
        </div>
        <div class="orta">
          <div class="alici">
            <h3>SAYIN</h3>
            <xsl:apply-templates select="cac:AccountingCustomerParty/cac:Party"/>
          </div>
          <div class="bilgiler">
            <table>
              <tr><td>Fatura No:</td><td><xsl:value-of select="cbc:ID"/></td></tr>
              <tr><td>Fatura Tarihi:</td><td><xsl:value-of select="cbc:IssueDate"/></td></tr>
              <tr><td>Son Ödeme:</td><td><xsl:value-of select="cac:PaymentMeans/cbc:PaymentDueDate"/></td></tr>
              <tr><td>ETTN:</td><td><xsl:value-of select="cbc:UUID"/></td></tr>
            </table>
          </div>
        </div>
        <table class="kalem">
          <tr><th>Sıra</th><th>Açıklama</th><th class="sag">Miktar</th><th class="sag">Birim Fiyat</th><th class="sag">KDV</th><th class="sag">Tutar</th></tr>
          <xsl:for-each select="cac:InvoiceLine">
            <tr>
              <td><xsl:value-of select="cbc:ID"/></td>
              <td><xsl:value-of select="cac:Item/cbc:Name"/></td>
              <td class="sag"><xsl:value-of select="cbc:InvoicedQuantity"/></td>
              <td class="sag"><xsl:value-of select="format-number(cac:Price/cbc:PriceAmount, '#.##0,00', 'tr')"/></td>
              <td class="sag">%<xsl:value-of select="cac:TaxTotal/cac:TaxSubtotal/cbc:Percent"/></td>
              <td class="sag"><xsl:value-of select="format-number(cbc:LineExtensionAmount, '#.##0,00', 'tr')"/> TL</td>
            </tr>
          </xsl:for-each>
        </table>
        <div class="alt">
          <div class="notlar">
            <xsl:for-each select="cbc:Note"><p><xsl:value-of select="."/></p></xsl:for-each>
            <xsl:for-each select="cac:PaymentMeans/cac:PayeeFinancialAccount">
              <p>IBAN: <xsl:value-of select="cbc:ID"/></p>
            </xsl:for-each>
          </div>
          <table class="toplam">
            <xsl:for-each select="cac:LegalMonetaryTotal">
              <tr><td>Mal Hizmet Toplam Tutarı</td><td class="sag"><xsl:value-of select="format-number(cbc:LineExtensionAmount, '#.##0,00', 'tr')"/> TL</td></tr>
              <tr><td>Toplam İskonto</td><td class="sag"><xsl:value-of select="format-number(cbc:AllowanceTotalAmount, '#.##0,00', 'tr')"/> TL</td></tr>
            </xsl:for-each>
            <xsl:for-each select="cac:TaxTotal/cac:TaxSubtotal">
              <tr><td>Hesaplanan <xsl:value-of select="cac:TaxCategory/cac:TaxScheme/cbc:Name"/> (%<xsl:value-of select="cbc:Percent"/>)</td>
                  <td class="sag"><xsl:value-of select="format-number(cbc:TaxAmount, '#.##0,00', 'tr')"/> TL</td></tr>
            </xsl:for-each>
            <xsl:for-each select="cac:LegalMonetaryTotal">
              <tr><td>Vergiler Dahil Toplam Tutar</td><td class="sag"><xsl:value-of select="format-number(cbc:TaxInclusiveAmount, '#.##0,00', 'tr')"/> TL</td></tr>
              <tr class="odenecek"><td>Ödenecek Tutar</td><td class="sag"><xsl:value-of select="format-number(cbc:PayableAmount, '#.##0,00', 'tr')"/> TL</td></tr>
            </xsl:for-each>
          </table>
        </div>
      </body>
    </html>
  </xsl:template>

  <xsl:decimal-format name="tr" decimal-separator="," grouping-separator="."/>

  <xsl:template match="cac:Party">
    <div class="unvan"><xsl:value-of select="cac:PartyName/cbc:Name"/></div>
    <div><xsl:value-of select="cac:PostalAddress/cbc:StreetName"/></div>
    <div><xsl:value-of select="cac:PostalAddress/cbc:PostalZone"/><xsl:text> </xsl:text><xsl:value-of select="cac:PostalAddress/cbc:CitySubdivisionName"/> / <xsl:value-of select="cac:PostalAddress/cbc:CityName"/></div>
    <div>Vergi Dairesi: <xsl:value-of select="cac:PartyTaxScheme/cac:TaxScheme/cbc:Name"/></div>
    <div><xsl:value-of select="cac:PartyIdentification/cbc:ID/@schemeID"/>: <xsl:value-of select="cac:PartyIdentification/cbc:ID"/></div>
  </xsl:template>
</xsl:stylesheet>
