<?xml version="1.0" encoding="UTF-8"?>
<!-- Fatura's own page for an e-invoice that carries no stylesheet of its own, or one that cannot be
     used: every field a reader looks for, in Turkish. The parameter "aciklama" says which stylesheet
     the page comes from; "karekod" is the karekod's text, made by the program from the invoice's
     fields, which it draws into the empty element after the page is made. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:inv="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
    xmlns:cn="urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2"
    xmlns:da="urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2"
    xmlns:ar="urn:oasis:names:specification:ubl:schema:xsd:ApplicationResponse-2"
    xmlns:ra="urn:oasis:names:specification:ubl:schema:xsd:ReceiptAdvice-2"
    xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
    xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"
    exclude-result-prefixes="inv cn da ar ra cac cbc">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>
  <xsl:param name="aciklama" select="''"/>
  <xsl:param name="karekod" select="''"/>

  <xsl:template match="/">
    <xsl:apply-templates select="inv:Invoice | cn:CreditNote | da:DespatchAdvice | ar:ApplicationResponse | ra:ReceiptAdvice"/>
  </xsl:template>

  <xsl:template match="inv:Invoice | cn:CreditNote">
    <html lang="tr">
      <head>
        <meta charset="UTF-8"/>
        <title><xsl:value-of select="cbc:ID"/></title>
        <xsl:call-template name="bicim"/>
      </head>
      <body>
        <xsl:if test="$aciklama != ''">
          <div class="not"><xsl:value-of select="$aciklama"/></div>
        </xsl:if>
        <div class="baslik">
          <h1>
            <xsl:choose>
              <xsl:when test="self::cn:CreditNote and cbc:ProfileID = 'EARSIVBELGE'">e-Müstahsil Makbuzu</xsl:when>
              <xsl:when test="cbc:ProfileID = 'EARSIVBELGE'">e-Serbest Meslek Makbuzu</xsl:when>
              <xsl:when test="self::cn:CreditNote">İade Faturası</xsl:when>
              <xsl:otherwise>e-Fatura</xsl:otherwise>
            </xsl:choose>
          </h1>
          <xsl:if test="$karekod != ''">
            <div id="qrvalue" style="display:none"><xsl:value-of select="$karekod"/></div>
            <div id="qrcode" class="karekod"></div>
          </xsl:if>
        </div>
        <table class="bilgi">
          <tr><th>Fatura No</th><td><xsl:value-of select="cbc:ID"/></td></tr>
          <tr><th>ETTN</th><td><xsl:value-of select="cbc:UUID"/></td></tr>
          <tr><th>Senaryo</th><td><xsl:value-of select="cbc:ProfileID"/></td></tr>
          <tr><th>Fatura Tipi</th><td><xsl:value-of select="cbc:InvoiceTypeCode | cbc:CreditNoteTypeCode"/></td></tr>
          <tr><th>Fatura Tarihi</th><td><xsl:value-of select="cbc:IssueDate"/><xsl:text> </xsl:text><xsl:value-of select="cbc:IssueTime"/></td></tr>
          <tr><th>Para Birimi</th><td><xsl:value-of select="cbc:DocumentCurrencyCode"/></td></tr>
          <xsl:if test="cac:OrderReference/cbc:ID">
            <tr><th>Sipariş No</th><td><xsl:value-of select="cac:OrderReference/cbc:ID"/><xsl:text> </xsl:text><xsl:value-of select="cac:OrderReference/cbc:IssueDate"/></td></tr>
          </xsl:if>
          <xsl:if test="cac:InvoicePeriod">
            <tr><th>Fatura Dönemi</th><td><xsl:value-of select="cac:InvoicePeriod/cbc:StartDate"/> – <xsl:value-of select="cac:InvoicePeriod/cbc:EndDate"/></td></tr>
          </xsl:if>
          <xsl:for-each select="cac:DespatchDocumentReference">
            <tr><th>İrsaliye</th><td><xsl:value-of select="cbc:ID"/><xsl:text> </xsl:text><xsl:value-of select="cbc:IssueDate"/></td></tr>
          </xsl:for-each>
          <xsl:for-each select="cac:BillingReference/cac:InvoiceDocumentReference">
            <tr>
              <th><xsl:choose><xsl:when test="contains(../../cbc:InvoiceTypeCode, 'IADE')">İade Edilen Fatura</xsl:when><xsl:otherwise>İlgili Fatura</xsl:otherwise></xsl:choose></th>
              <td><xsl:value-of select="cbc:ID"/><xsl:text> </xsl:text><xsl:value-of select="cbc:IssueDate"/></td>
            </tr>
          </xsl:for-each>
          <xsl:for-each select="(cac:PaymentMeans/cbc:PaymentDueDate | cac:PaymentTerms/cbc:PaymentDueDate)[1]">
            <tr><th>Son Ödeme Tarihi</th><td><xsl:value-of select="."/></td></tr>
          </xsl:for-each>
        </table>
        <div class="taraflar">
          <xsl:apply-templates select="cac:AccountingSupplierParty/cac:Party">
            <xsl:with-param name="baslik">Satıcı</xsl:with-param>
          </xsl:apply-templates>
          <xsl:apply-templates select="cac:AccountingCustomerParty/cac:Party">
            <xsl:with-param name="baslik">Alıcı</xsl:with-param>
          </xsl:apply-templates>
          <xsl:apply-templates select="cac:BuyerCustomerParty/cac:Party">
            <xsl:with-param name="baslik">Asıl Alıcı</xsl:with-param>
          </xsl:apply-templates>
        </div>
        <table class="kalemler">
          <tr>
            <th>Sıra</th><th>Mal / Hizmet</th><th class="tutar">Miktar</th><th class="tutar">Birim Fiyat</th>
            <th class="tutar">KDV Oranı</th><th class="tutar">Tutar</th>
          </tr>
          <xsl:for-each select="cac:InvoiceLine | cac:CreditNoteLine">
            <tr>
              <td><xsl:value-of select="cbc:ID"/></td>
              <td><xsl:value-of select="cac:Item/cbc:Name"/></td>
              <td class="tutar">
                <xsl:value-of select="cbc:InvoicedQuantity | cbc:CreditedQuantity"/><xsl:text> </xsl:text>
                <xsl:value-of select="(cbc:InvoicedQuantity | cbc:CreditedQuantity)/@unitCode"/>
              </td>
              <td class="tutar"><xsl:apply-templates select="cac:Price/cbc:PriceAmount" mode="tutar"/></td>
              <td class="tutar">
                <xsl:if test="cac:TaxTotal/cac:TaxSubtotal/cbc:Percent">%<xsl:value-of select="cac:TaxTotal/cac:TaxSubtotal/cbc:Percent"/></xsl:if>
              </td>
              <td class="tutar"><xsl:apply-templates select="cbc:LineExtensionAmount" mode="tutar"/></td>
            </tr>
          </xsl:for-each>
        </table>
        <table class="vergiler">
          <tr><th>Vergi</th><th>Kod</th><th class="tutar">Oran</th><th class="tutar">Matrah</th><th class="tutar">Vergi Tutarı</th></tr>
          <xsl:for-each select="cac:TaxTotal/cac:TaxSubtotal">
            <tr>
              <td><xsl:value-of select="cac:TaxCategory/cac:TaxScheme/cbc:Name"/></td>
              <td><xsl:value-of select="cac:TaxCategory/cac:TaxScheme/cbc:TaxTypeCode"/></td>
              <td class="tutar"><xsl:if test="cbc:Percent">%<xsl:value-of select="cbc:Percent"/></xsl:if></td>
              <td class="tutar"><xsl:apply-templates select="cbc:TaxableAmount" mode="tutar"/></td>
              <td class="tutar"><xsl:apply-templates select="cbc:TaxAmount" mode="tutar"/></td>
            </tr>
          </xsl:for-each>
          <xsl:for-each select="cac:WithholdingTaxTotal/cac:TaxSubtotal">
            <tr>
              <td>Tevkifat<xsl:if test="cac:TaxCategory/cac:TaxScheme/cbc:Name">: <xsl:value-of select="cac:TaxCategory/cac:TaxScheme/cbc:Name"/></xsl:if></td>
              <td><xsl:value-of select="cac:TaxCategory/cac:TaxScheme/cbc:TaxTypeCode"/></td>
              <td class="tutar"><xsl:if test="cbc:Percent">%<xsl:value-of select="cbc:Percent"/></xsl:if></td>
              <td class="tutar"><xsl:apply-templates select="cbc:TaxableAmount" mode="tutar"/></td>
              <td class="tutar"><xsl:apply-templates select="cbc:TaxAmount" mode="tutar"/></td>
            </tr>
          </xsl:for-each>
        </table>
        <table class="toplamlar">
          <xsl:for-each select="cac:LegalMonetaryTotal">
            <xsl:if test="cbc:LineExtensionAmount"><tr><th>Mal / Hizmet Toplamı</th><td class="tutar"><xsl:apply-templates select="cbc:LineExtensionAmount" mode="tutar"/></td></tr></xsl:if>
            <xsl:if test="cbc:AllowanceTotalAmount"><tr><th>Toplam İskonto</th><td class="tutar"><xsl:apply-templates select="cbc:AllowanceTotalAmount" mode="tutar"/></td></tr></xsl:if>
            <xsl:if test="cbc:TaxExclusiveAmount"><tr><th>Vergiler Hariç Tutar</th><td class="tutar"><xsl:apply-templates select="cbc:TaxExclusiveAmount" mode="tutar"/></td></tr></xsl:if>
            <xsl:if test="cbc:TaxInclusiveAmount"><tr><th>Vergiler Dahil Tutar</th><td class="tutar"><xsl:apply-templates select="cbc:TaxInclusiveAmount" mode="tutar"/></td></tr></xsl:if>
            <tr class="odenecek"><th>Ödenecek Tutar</th><td class="tutar"><xsl:apply-templates select="cbc:PayableAmount" mode="tutar"/></td></tr>
          </xsl:for-each>
        </table>
        <xsl:if test="cac:PaymentMeans | cac:PaymentTerms">
          <h2>Ödeme</h2>
          <table class="bilgi">
            <xsl:for-each select="cac:PaymentMeans">
              <tr><th>Ödeme Şekli</th><td><xsl:value-of select="cbc:PaymentMeansCode"/></td></tr>
              <xsl:if test="cbc:PaymentDueDate"><tr><th>Son Ödeme Tarihi</th><td><xsl:value-of select="cbc:PaymentDueDate"/></td></tr></xsl:if>
              <xsl:for-each select="cac:PayeeFinancialAccount">
                <tr><th>IBAN</th><td><xsl:value-of select="cbc:ID"/><xsl:text> </xsl:text><xsl:value-of select="cbc:CurrencyCode"/></td></tr>
              </xsl:for-each>
            </xsl:for-each>
            <xsl:for-each select="cac:PaymentTerms[cbc:Note]">
              <tr><th>Ödeme Koşulları</th><td><xsl:value-of select="cbc:Note"/></td></tr>
            </xsl:for-each>
          </table>
        </xsl:if>
        <xsl:if test="cbc:Note | cac:AdditionalDocumentReference[not(cac:Attachment)]">
          <h2>Notlar</h2>
          <xsl:for-each select="cbc:Note"><p><xsl:value-of select="."/></p></xsl:for-each>
          <xsl:for-each select="cac:AdditionalDocumentReference[not(cac:Attachment)]">
            <p>
              <xsl:choose>
                <xsl:when test="cbc:DocumentDescription"><xsl:value-of select="cbc:DocumentDescription"/></xsl:when>
                <xsl:otherwise><xsl:value-of select="cbc:DocumentType"/></xsl:otherwise>
              </xsl:choose>
              <xsl:if test="cbc:ID"> (<xsl:value-of select="cbc:ID"/>)</xsl:if>
            </p>
          </xsl:for-each>
        </xsl:if>
        <xsl:if test="cac:AdditionalDocumentReference/cac:Attachment/cbc:EmbeddedDocumentBinaryObject">
          <h2>Ekler</h2>
          <xsl:for-each select="cac:AdditionalDocumentReference/cac:Attachment/cbc:EmbeddedDocumentBinaryObject">
            <p><xsl:value-of select="@filename"/><xsl:text> </xsl:text><xsl:value-of select="@mimeCode"/></p>
          </xsl:for-each>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="bicim">
    <style>
      body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #222; margin: 24px; }
      .not { background: #fff7d6; border: 1px solid #e0c870; padding: 6px 10px; margin-bottom: 16px; }
      .taraflar { display: flex; gap: 24px; margin-bottom: 16px; }
      .taraf { flex: 1; border: 1px solid #bbb; padding: 8px 12px; }
      .taraf h2 { font-size: 11pt; margin: 0 0 6px; }
      table { border-collapse: collapse; width: 100%; margin-bottom: 16px; }
      th, td { border: 1px solid #bbb; padding: 4px 6px; text-align: left; vertical-align: top; }
      th { background: #eef1f5; }
      td.tutar, th.tutar { text-align: right; white-space: nowrap; }
      .toplamlar { width: auto; margin-left: auto; }
      .odenecek td { font-weight: bold; }
      .baslik { display: flex; justify-content: space-between; align-items: flex-start; }
      .karekod { width: 140px; min-height: 140px; }
    </style>
  </xsl:template>

  <xsl:template name="aciklama">
    <xsl:if test="$aciklama != ''">
      <div class="not"><xsl:value-of select="$aciklama"/></div>
    </xsl:if>
  </xsl:template>

  <!-- A delivery note: who sent the goods to whom, when, for which order, and what. -->
  <xsl:template match="da:DespatchAdvice">
    <html lang="tr">
      <head>
        <meta charset="UTF-8"/>
        <title><xsl:value-of select="cbc:ID"/></title>
        <xsl:call-template name="bicim"/>
      </head>
      <body>
        <xsl:call-template name="aciklama"/>
        <h1>e-İrsaliye</h1>
        <table class="bilgi">
          <tr><th>İrsaliye No</th><td><xsl:value-of select="cbc:ID"/></td></tr>
          <tr><th>ETTN</th><td><xsl:value-of select="cbc:UUID"/></td></tr>
          <tr><th>Senaryo</th><td><xsl:value-of select="cbc:ProfileID"/></td></tr>
          <tr><th>İrsaliye Tipi</th><td><xsl:value-of select="cbc:DespatchAdviceTypeCode"/></td></tr>
          <tr><th>İrsaliye Tarihi</th><td><xsl:value-of select="cbc:IssueDate"/><xsl:text> </xsl:text><xsl:value-of select="cbc:IssueTime"/></td></tr>
          <tr><th>Sevk Tarihi</th><td><xsl:value-of select="cac:Shipment/cac:Delivery/cac:Despatch/cbc:ActualDespatchDate"/></td></tr>
          <tr><th>Sipariş No</th><td><xsl:value-of select="cac:OrderReference/cbc:ID"/></td></tr>
        </table>
        <div class="taraflar">
          <xsl:apply-templates select="cac:DespatchSupplierParty/cac:Party">
            <xsl:with-param name="baslik">Gönderici</xsl:with-param>
          </xsl:apply-templates>
          <xsl:apply-templates select="cac:DeliveryCustomerParty/cac:Party">
            <xsl:with-param name="baslik">Teslim Alan</xsl:with-param>
          </xsl:apply-templates>
        </div>
        <table class="kalemler">
          <tr><th>Sıra</th><th>Mal</th><th class="tutar">Miktar</th></tr>
          <xsl:for-each select="cac:DespatchLine">
            <tr>
              <td><xsl:value-of select="cbc:ID"/></td>
              <td><xsl:value-of select="cac:Item/cbc:Name"/></td>
              <td class="tutar"><xsl:value-of select="cbc:DeliveredQuantity"/><xsl:text> </xsl:text><xsl:value-of select="cbc:DeliveredQuantity/@unitCode"/></td>
            </tr>
          </xsl:for-each>
        </table>
        <xsl:if test="cbc:Note">
          <h2>Notlar</h2>
          <xsl:for-each select="cbc:Note"><p><xsl:value-of select="."/></p></xsl:for-each>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <!-- The answer to a delivery note: which one, what was taken and what refused. -->
  <xsl:template match="ra:ReceiptAdvice">
    <html lang="tr">
      <head>
        <meta charset="UTF-8"/>
        <title><xsl:value-of select="cbc:ID"/></title>
        <xsl:call-template name="bicim"/>
      </head>
      <body>
        <xsl:call-template name="aciklama"/>
        <h1>e-İrsaliye Yanıtı</h1>
        <table class="bilgi">
          <tr><th>Yanıt No</th><td><xsl:value-of select="cbc:ID"/></td></tr>
          <tr><th>ETTN</th><td><xsl:value-of select="cbc:UUID"/></td></tr>
          <tr><th>Yanıt Tarihi</th><td><xsl:value-of select="cbc:IssueDate"/><xsl:text> </xsl:text><xsl:value-of select="cbc:IssueTime"/></td></tr>
          <tr><th>Yanıtlanan İrsaliye</th><td><xsl:value-of select="cac:DespatchDocumentReference/cbc:ID"/><xsl:text> </xsl:text><xsl:value-of select="cac:DespatchDocumentReference/cbc:IssueDate"/></td></tr>
        </table>
        <div class="taraflar">
          <xsl:apply-templates select="cac:DespatchSupplierParty/cac:Party">
            <xsl:with-param name="baslik">Gönderici</xsl:with-param>
          </xsl:apply-templates>
          <xsl:apply-templates select="cac:DeliveryCustomerParty/cac:Party">
            <xsl:with-param name="baslik">Teslim Alan</xsl:with-param>
          </xsl:apply-templates>
        </div>
        <table class="kalemler">
          <tr><th>Sıra</th><th>Mal</th><th class="tutar">Teslim Alınan</th><th class="tutar">Reddedilen</th><th>Red Gerekçesi</th></tr>
          <xsl:for-each select="cac:ReceiptLine">
            <tr>
              <td><xsl:value-of select="cbc:ID"/></td>
              <td><xsl:value-of select="cac:Item/cbc:Name"/></td>
              <td class="tutar"><xsl:value-of select="cbc:ReceivedQuantity"/><xsl:text> </xsl:text><xsl:value-of select="cbc:ReceivedQuantity/@unitCode"/></td>
              <td class="tutar"><xsl:value-of select="cbc:RejectedQuantity"/><xsl:text> </xsl:text><xsl:value-of select="cbc:RejectedQuantity/@unitCode"/></td>
              <td><xsl:value-of select="cbc:RejectReason"/></td>
            </tr>
          </xsl:for-each>
        </table>
        <xsl:if test="cbc:Note">
          <h2>Notlar</h2>
          <xsl:for-each select="cbc:Note"><p><xsl:value-of select="."/></p></xsl:for-each>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <!-- An answer to an invoice: which one, accepted or rejected, and why. -->
  <xsl:template match="ar:ApplicationResponse">
    <html lang="tr">
      <head>
        <meta charset="UTF-8"/>
        <title><xsl:value-of select="cbc:ID"/></title>
        <xsl:call-template name="bicim"/>
      </head>
      <body>
        <xsl:call-template name="aciklama"/>
        <h1>Uygulama Yanıtı</h1>
        <table class="bilgi">
          <tr><th>Yanıt No</th><td><xsl:value-of select="cbc:ID"/></td></tr>
          <tr><th>ETTN</th><td><xsl:value-of select="cbc:UUID"/></td></tr>
          <tr><th>Yanıt Tarihi</th><td><xsl:value-of select="cbc:IssueDate"/><xsl:text> </xsl:text><xsl:value-of select="cbc:IssueTime"/></td></tr>
          <xsl:for-each select="cac:DocumentResponse">
            <tr><th>Yanıtlanan Belge</th><td><xsl:value-of select="cac:DocumentReference/cbc:ID"/></td></tr>
            <tr class="odenecek"><th>Yanıt</th><td><xsl:value-of select="cac:Response/cbc:ResponseCode"/></td></tr>
            <tr><th>Gerekçe</th><td><xsl:value-of select="cac:Response/cbc:Description"/></td></tr>
          </xsl:for-each>
        </table>
        <div class="taraflar">
          <xsl:apply-templates select="cac:SenderParty">
            <xsl:with-param name="baslik">Gönderen</xsl:with-param>
          </xsl:apply-templates>
          <xsl:apply-templates select="cac:ReceiverParty">
            <xsl:with-param name="baslik">Alıcı</xsl:with-param>
          </xsl:apply-templates>
        </div>
        <xsl:if test="cbc:Note">
          <h2>Notlar</h2>
          <xsl:for-each select="cbc:Note"><p><xsl:value-of select="."/></p></xsl:for-each>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="cac:Party | cac:SenderParty | cac:ReceiverParty">
    <xsl:param name="baslik"/>
    <div class="taraf">
      <h2><xsl:value-of select="$baslik"/></h2>
      <div class="unvan">
        <xsl:choose>
          <xsl:when test="cac:PartyName/cbc:Name"><xsl:value-of select="cac:PartyName/cbc:Name"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="cac:Person/cbc:FirstName"/><xsl:text> </xsl:text><xsl:value-of select="cac:Person/cbc:FamilyName"/></xsl:otherwise>
        </xsl:choose>
      </div>
      <xsl:for-each select="cac:PostalAddress">
        <div><xsl:value-of select="cbc:StreetName"/><xsl:text> </xsl:text><xsl:value-of select="cbc:BuildingNumber"/></div>
        <div>
          <xsl:value-of select="cbc:PostalZone"/><xsl:text> </xsl:text><xsl:value-of select="cbc:CitySubdivisionName"/>
          <xsl:if test="cbc:CityName"><xsl:if test="cbc:PostalZone | cbc:CitySubdivisionName"> / </xsl:if><xsl:value-of select="cbc:CityName"/></xsl:if>
          <xsl:if test="cac:Country/cbc:Name"><xsl:if test="cbc:PostalZone | cbc:CitySubdivisionName | cbc:CityName"> / </xsl:if><xsl:value-of select="cac:Country/cbc:Name"/></xsl:if>
        </div>
      </xsl:for-each>
      <xsl:for-each select="cac:PartyIdentification/cbc:ID[@schemeID = 'VKN' or @schemeID = 'TCKN']">
        <div><xsl:value-of select="@schemeID"/>: <xsl:value-of select="."/></div>
      </xsl:for-each>
      <xsl:if test="cac:PartyTaxScheme/cac:TaxScheme/cbc:Name">
        <div>Vergi Dairesi: <xsl:value-of select="cac:PartyTaxScheme/cac:TaxScheme/cbc:Name"/></div>
      </xsl:if>
    </div>
  </xsl:template>

  <!-- 1234.5 as "1.234,50 TRY": grouping and decimals the Turkish way, from the text as written. -->
  <xsl:template match="*" mode="tutar">
    <xsl:variable name="metin" select="normalize-space(.)"/>
    <xsl:variable name="isaret"><xsl:if test="starts-with($metin, '-')">-</xsl:if></xsl:variable>
    <xsl:variable name="mutlak" select="translate($metin, '-+', '')"/>
    <xsl:variable name="tam">
      <xsl:choose>
        <xsl:when test="contains($mutlak, '.')"><xsl:value-of select="substring-before($mutlak, '.')"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$mutlak"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="kesir" select="substring-after($mutlak, '.')"/>
    <xsl:value-of select="$isaret"/>
    <xsl:call-template name="grupla"><xsl:with-param name="rakamlar" select="$tam"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:value-of select="substring(concat($kesir, '00'), 1, 2)"/>
    <xsl:value-of select="substring($kesir, 3)"/>
    <xsl:if test="@currencyID"><xsl:text> </xsl:text><xsl:value-of select="@currencyID"/></xsl:if>
  </xsl:template>

  <xsl:template name="grupla">
    <xsl:param name="rakamlar"/>
    <xsl:choose>
      <xsl:when test="string-length($rakamlar) &gt; 3">
        <xsl:call-template name="grupla">
          <xsl:with-param name="rakamlar" select="substring($rakamlar, 1, string-length($rakamlar) - 3)"/>
        </xsl:call-template>
        <xsl:text>.</xsl:text>
        <xsl:value-of select="substring($rakamlar, string-length($rakamlar) - 2)"/>
      </xsl:when>
      <xsl:when test="$rakamlar = ''">0</xsl:when>
      <xsl:otherwise><xsl:value-of select="$rakamlar"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
